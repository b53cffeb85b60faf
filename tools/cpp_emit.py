"""Small helpers for writing generated C++ source."""


def string_literal(text):
    """A C++ string literal for `text` (str or bytes); octal escapes never swallow a digit."""
    data = text.encode("utf-8") if isinstance(text, str) else text
    out = ['"']
    for byte in data:
        char = chr(byte)
        if char in '"\\':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F and char != "?":
            out.append(char)
        else:
            out.append("\\%03o" % byte)
    out.append('"')
    return "".join(out)


def byte_array(name, data, per_line=16):
    """`constexpr std::uint8_t name[] = {...};` (a one-element array for empty data)."""
    values = [str(b) for b in data] or ["0"]
    lines = [", ".join(values[i:i + per_line]) for i in range(0, len(values), per_line)]
    body = ",\n    ".join(lines)
    return "constexpr std::uint8_t %s[] = {\n    %s,\n};\n" % (name, body)


def string_view_array(name, items):
    """`constexpr std::string_view name[] = {...};`; empty lists get a span-only placeholder."""
    if not items:
        return "constexpr std::span<const std::string_view> %s{};\n" % name
    body = ", ".join(string_literal(item) for item in items)
    return "constexpr std::string_view %s[] = {%s};\n" % (name, body)


def write_if_changed(path, text):
    """Leaves the file untouched when its text is the same, so nothing rebuilds needlessly."""
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
