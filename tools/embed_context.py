#!/usr/bin/env python3
"""Turns the compiled-in configuration and the permission tables of context/ into C++ rows.

Every reference is checked here, so that a mistake in the data files fails the build instead
of the program: a capability may only name permissions that a manifest defines, and a default
set only permissions of its own manifest or another manifest's default set.

usage: embed_context.py --config config.json --app app.json --facilities facilities.json
                        --out FILE CAPABILITY.json...
"""

import argparse
import json
import os
import struct
import sys
import zlib

from cpp_emit import byte_array, string_literal, string_view_array, write_if_changed

APP_KEY = "__app-acl__"


def fail(message):
    sys.exit("embed_context: " + message)


def permission_name(prefix, command):
    return prefix + command.replace("_", "-")


# --- manifests ---------------------------------------------------------------------------

def command_permissions(commands):
    entries = {}
    for command in commands:
        for prefix, field in (("allow-", "allowed"), ("deny-", "denied")):
            identifier = permission_name(prefix, command)
            entries[identifier] = {"identifier": identifier, "allowed": [], "denied": [], "scope": None}
            entries[identifier][field] = [command]
    return entries


def build_manifests(app, facilities):
    manifests = {APP_KEY: {"default": None, "permissions": command_permissions(app["commands"])}}
    for key, facility in facilities.items():
        if key.startswith("__"):
            continue
        permissions = command_permissions(facility["commands"])
        for identifier, scope in facility.get("scoped", {}).items():
            permissions[identifier] = {"identifier": identifier, "allowed": [], "denied": [], "scope": scope}
        manifests[key] = {"default": facility["default"], "permissions": permissions}
    for key, manifest in manifests.items():
        for reference in manifest["default"] or []:
            if reference in manifest["permissions"]:
                continue
            other = reference[: -len(":default")] if reference.endswith(":default") else None
            if other is None or other not in manifests or manifests[other]["default"] is None:
                fail("the default set of %s names the unknown permission %s" % (key, reference))
    return manifests


# --- grants ------------------------------------------------------------------------------

def command_key(manifest_key, command):
    """The key a page calls: the application's commands by bare name, a facility's as
    "plugin:<facility>|<command>" (the framework's own facilities drop their "core:")."""
    if manifest_key == APP_KEY:
        return command
    facility = manifest_key[len("core:"):] if manifest_key.startswith("core:") else manifest_key
    return "plugin:%s|%s" % (facility, command)


def resolve_grants(manifests, capabilities):
    allowed, denied = {}, {}
    for capability in capabilities:
        grant = {"windows": capability.get("windows", []), "webviews": capability.get("webviews", []),
                 "remote": "" if capability.get("local", False) else capability["remote_url"]}
        for reference in capability["permissions"]:
            manifest_key, _, identifier = reference.rpartition(":")
            entry = manifests.get(manifest_key, {}).get("permissions", {}).get(identifier)
            if entry is None:
                fail("capability %s names the unknown permission %s" % (capability["identifier"], reference))
            for command in entry["allowed"]:
                allowed.setdefault(command_key(manifest_key, command), []).append(grant)
            for command in entry["denied"]:
                denied.setdefault(command_key(manifest_key, command), []).append(grant)
    return dict(sorted(allowed.items())), dict(sorted(denied.items()))


# --- default window icon -----------------------------------------------------------------

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png_rgba(path):
    """(width, height, rgba) of an 8-bit RGBA, non-interlaced PNG (what icons/ holds)."""
    with open(path, "rb") as source:
        data = source.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("%s is not a PNG file" % path)
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        fail("%s must be 8-bit RGBA without interlacing" % path)
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            left = row[x - 4] if x >= 4 else 0
            up = previous[x]
            up_left = previous[x - 4] if x >= 4 else 0
            predictor = (0, left, up, (left + up) // 2, paeth(left, up, up_left))[kind]
            row[x] = (row[x] + predictor) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, b"".join(rows)


# --- output ------------------------------------------------------------------------------

def render_config(config, config_dir):
    out = [string_view_array("kIcons", config["icons"])]
    width, height, rgba = decode_png_rgba(os.path.join(config_dir, config["default_window_icon"]))
    out.append(byte_array("kWindowIcon", rgba))
    updater = config["plugins"].get("updater", {})
    if list(config["plugins"]) != ["updater"] or list(updater) != ["endpoints"]:
        fail("the plug-in settings must be exactly `updater` with `endpoints` (the key is a build setting)")
    if any(not url.startswith("https://") for url in updater["endpoints"]):
        fail("update endpoints must be https addresses")
    out.append(string_view_array("kUpdaterEndpoints", updater["endpoints"]))
    fields = [config[name] for name in ("product_name", "version", "identifier", "package_name",
                                        "content_security_policy", "frontend")]
    out.append("\nconst ConfigRows kConfig{\n    %s,\n    kIcons,\n    kUpdaterEndpoints,\n"
               "    %du, %du, kWindowIcon};\n"
               % (",\n    ".join(string_literal(f) for f in fields), width, height))
    return "".join(out)


def render_manifests(manifests):
    out, rows = [], []
    for m, (key, manifest) in enumerate(manifests.items()):
        entries = []
        for p, entry in enumerate(manifest["permissions"].values()):
            name = "kM%dP%d" % (m, p)
            out.append(string_view_array(name + "Allow", entry["allowed"]))
            out.append(string_view_array(name + "Deny", entry["denied"]))
            scope = json.dumps(entry["scope"], separators=(",", ":")) if entry["scope"] is not None else ""
            entries.append("    {%s, %sAllow, %sDeny, %s},\n"
                           % (string_literal(entry["identifier"]), name, name, string_literal(scope)))
        out.append(string_view_array("kM%dDefault" % m, manifest["default"] or []))
        if entries:
            out.append("constexpr PermissionRow kM%dPermissions[] = {\n%s};\n" % (m, "".join(entries)))
        else:
            out.append("constexpr std::span<const PermissionRow> kM%dPermissions{};\n" % m)
        rows.append("    {%s, %s, kM%dDefault, kM%dPermissions},\n"
                    % (string_literal(key), "true" if manifest["default"] is not None else "false", m, m))
    out.append("constexpr ManifestRow kManifests[] = {\n%s};\n" % "".join(rows))
    return "".join(out)


def render_grants(name, grants):
    out, rows = [], []
    for g, (command, command_grants) in enumerate(grants.items()):
        for i, grant in enumerate(command_grants):
            prefix = "%sG%d_%d" % (name, g, i)
            out.append(string_view_array(prefix + "Windows", grant["windows"]))
            out.append(string_view_array(prefix + "Webviews", grant["webviews"]))
            rows.append("    {%s, %sWindows, %sWebviews, %s},\n"
                        % (string_literal(command), prefix, prefix, string_literal(grant["remote"])))
    if rows:
        out.append("constexpr GrantRow %s[] = {\n%s};\n" % (name, "".join(rows)))
    else:
        out.append("constexpr std::span<const GrantRow> %s{};\n" % name)
    return "".join(out)


def render(config, config_dir, manifests, allowed, denied):
    return "".join([
        "// Generated by tools/embed_context.py from context/. Do not edit.\n",
        "#include <cstdint>\n#include <span>\n#include <string_view>\n\n",
        '#include "context/context_rows.h"\n\n',
        "namespace shell {\nnamespace {\n\n",
        render_config(config, config_dir), "\n",
        render_manifests(manifests), "\n",
        render_grants("kAllowed", allowed),
        render_grants("kDenied", denied),
        "\nconst AclRows kAcl{kManifests, kAllowed, kDenied, %s};\n\n" % ("true" if APP_KEY in manifests else "false"),
        "}  // namespace\n\n",
        "const ConfigRows& built_in_config_rows() { return kConfig; }\n",
        "const AclRows& built_in_acl_rows() { return kAcl; }\n\n",
        "}  // namespace shell\n",
    ])


def load(path):
    with open(path, encoding="utf-8") as source:
        return json.load(source)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--app", required=True)
    parser.add_argument("--facilities", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("capabilities", nargs="*")
    args = parser.parse_args()

    config = load(args.config)
    manifests = dict(sorted(build_manifests(load(args.app), load(args.facilities)).items(),
                            key=lambda item: item[0].encode("utf-8")))
    allowed, denied = resolve_grants(manifests, [load(path) for path in args.capabilities])
    text = render(config, os.path.dirname(os.path.abspath(args.config)), manifests, allowed, denied)
    write_if_changed(args.out, text)


if __name__ == "__main__":
    main()
