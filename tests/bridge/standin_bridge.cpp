// A stand-in for the Bridge executable, installed beside the test binaries under the Bridge's
// own name. It accepts the command lines the shell runs and writes what the real one writes
// into the Bridge folder (BRANNOWICK_BRIDGE_CONFIG's folder, else $HOME/.brannowick).
//
// Command lines:
//   start
//   waiver <level>
//   setup <code> --server <origin> --allow <level> --yes --foreground
// Anything else prints "usage: ..." on standard error and exits with 64.
//
// Behaviour is chosen through the environment:
//   start
//     writes bridge-status.json {"pid", "service": false, "host": $BRANNOWICK_BRIDGE_HOST or
//     null} and prints "[<time stamp>] Bridge started" on standard output, then:
//     STANDIN_BRIDGE_LOG_BYTES=n    prints about n bytes of numbered log lines first
//     STANDIN_BRIDGE_GRANDCHILDREN=1  starts two sleeping descendants: one in its own process
//                                   group, one in a new session (so neither shares the
//                                   Bridge's group), and writes the pids of the whole tree
//                                   (itself first), one a line, to standin-tree.pids
//     STANDIN_BRIDGE_ESCAPE=nohup,daemon  with GRANDCHILDREN: also starts what escapes a kill
//                                   that follows parent links: "nohup" a `nohup sleep 600 &`
//                                   job of a shell that ends at once, "daemon" a double-forked
//                                   daemon in a session of its own; their pids follow in
//                                   standin-tree.pids
//     STANDIN_BRIDGE_HIT_KEEPER=stop|kill  with GRANDCHILDREN: one more descendant, listed last
//                                   in standin-tree.pids, writes the keeper's pid (the Bridge's
//                                   parent) to standin-keeper-hit once the pid file is written,
//                                   then runs `kill -STOP` (or `kill -9`) on it and sleeps. It
//                                   names the keeper first: the shell ends a killed keeper's
//                                   tree at once, the hitter among it.
//     STANDIN_BRIDGE_VFORK_STUCK=1  leaves a vfork child that never execs, so the Bridge stays
//                                   inside vfork (it cannot be stopped, only killed)
//     STANDIN_BRIDGE_CRASH_AFTER=s  after s seconds (a decimal number) prints
//                                   STANDIN_BRIDGE_LAST_LINE (default "[12:00:00] fatal: lost
//                                   the connection") and exits with code 3
//     STANDIN_BRIDGE_BINARY_TAIL=1  with CRASH_AFTER: writes bytes that are not UTF-8 last
//     STANDIN_BRIDGE_EXIT_AFTER=s   after s seconds exits cleanly (code 0)
//     otherwise it runs until it is killed (it ignores SIGTERM and SIGHUP, as a hung Bridge
//     would not answer them either).
//   waiver <level>, STANDIN_BRIDGE_WAIVER:
//     good (default)  one waiver object for the level, on one line
//     unsupported     the same with "unsupported": "Not available on this computer"
//     malformed       a log line, then text that is not JSON
//     huge            a waiver whose description is 2 MiB long
//     long            a waiver of eight points of five sentences each
//   and exits with STANDIN_BRIDGE_WAIVER_EXIT (default 0)
//   setup ..., STANDIN_BRIDGE_SETUP:
//     pair (default)  writes bridge.json (server, token, deviceId, deviceName "Test machine",
//                     robotName "Robo", localAccess = the level), prints "Paired this computer."
//                     and exits with 0
//     fail            prints "Connecting…" on standard output and "error: the pairing code
//                     expired" and "hint: ask for a new code" on standard error; exits with 2
//
// The binary carries a megabyte of padding: the shell counts only a Bridge file larger than
// 1,048,575 bytes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

[[gnu::used]] volatile const char kPadding[1024 * 1024 + 4096] = {1};

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> bridge_dir() {
  if (auto config = env("BRANNOWICK_BRIDGE_CONFIG")) return std::filesystem::path(*config).parent_path();
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / ".brannowick";
  return std::nullopt;
}

std::filesystem::path config_path() {
  if (auto config = env("BRANNOWICK_BRIDGE_CONFIG")) return *config;
  return bridge_dir().value_or(".") / "bridge.json";
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int usage() {
  std::cerr << "usage: brannowick-bridge start | waiver <level> | setup <code> --server <origin> --allow <level> --yes "
               "--foreground\n";
  return 64;
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

[[noreturn]] void sleep_forever() {
  for (;;) pause();
}

// A sleeping descendant; `new_session` puts it in a session of its own, else a group of its
// own. Returns once the descendant has moved, so the pid file never shows it half-way.
pid_t start_descendant(bool new_session) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (new_session) {
      setsid();
    } else {
      setpgid(0, 0);
    }
    char done = 1;
    (void)!write(ready[1], &done, 1);
    close(ready[1]);
    sleep_forever();
  }
  close(ready[1]);
  char done = 0;
  (void)!read(ready[0], &done, 1);
  close(ready[0]);
  return pid;
}

// `sh -c 'nohup sleep 600 &'`: the shell ends at once, its job is orphaned. Gives the job's pid.
pid_t start_nohup_job(const std::filesystem::path& dir) {
  auto file = dir / "standin-nohup.pid";
  std::string script = "nohup sleep 600 >/dev/null 2>&1 & echo $! > '" + file.string() + ".tmp' && mv '" +
                       file.string() + ".tmp' '" + file.string() + "'";
  pid_t shell = fork();
  if (shell == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(shell, nullptr, 0);
  pid_t job = -1;
  std::ifstream(file) >> job;
  return job;
}

// The classic daemon: fork, new session, fork again, the middle one exits. Gives its pid.
pid_t start_daemon() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t middle = fork();
  if (middle == 0) {
    setsid();
    pid_t daemon = fork();
    if (daemon == 0) {
      close(ready[0]);
      pid_t self = getpid();
      (void)!write(ready[1], &self, sizeof self);
      close(ready[1]);
      sleep_forever();
    }
    _exit(0);
  }
  close(ready[1]);
  waitpid(middle, nullptr, 0);
  pid_t daemon = -1;
  (void)!read(ready[0], &daemon, sizeof daemon);
  close(ready[0]);
  return daemon;
}

// A descendant that stops or kills the keeper with the shell's own `kill`, once `go` is closed.
pid_t start_keeper_hitter(const std::string& how, pid_t keeper, const std::filesystem::path& dir, int go[2]) {
  pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char byte = 0;
    (void)!read(go[0], &byte, 1);
    std::string script = std::string("echo \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\" && kill ") +
                         (how == "kill" ? "-9" : "-STOP") + " \"$1\"; exec sleep 600";
    execl("/bin/sh", "sh", "-c", script.c_str(), "sh", std::to_string(keeper).c_str(),
          (dir / "standin-keeper-hit").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(go[0]);
  return pid;
}

int run_start() {
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  auto dir = bridge_dir();
  if (dir) {
    std::filesystem::create_directories(*dir);
    auto host = env("BRANNOWICK_BRIDGE_HOST");
    std::ofstream(*dir / "bridge-status.json") << "{\"pid\": " << getpid()
                                               << ", \"service\": false, \"host\": " << (host ? json_text(*host) : "null")
                                               << "}\n";
  }
  if (auto bytes = env("STANDIN_BRIDGE_LOG_BYTES")) {
    long long wanted = std::atoll(bytes->c_str());
    for (long long written = 0, n = 0; written < wanted; ++n) {
      std::string line = "[12:00:00] working on step " + std::to_string(n) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      written += static_cast<long long>(line.size());
    }
  }
  std::printf("[12:00:00] Bridge started\n");
  std::fflush(stdout);
  if (env("STANDIN_BRIDGE_GRANDCHILDREN") && dir) {
    std::vector<pid_t> tree{getpid(), start_descendant(false), start_descendant(true)};
    std::string escape = env("STANDIN_BRIDGE_ESCAPE").value_or("");
    if (escape.find("nohup") != std::string::npos) tree.push_back(start_nohup_job(*dir));
    if (escape.find("daemon") != std::string::npos) tree.push_back(start_daemon());
    int go[2] = {-1, -1};
    auto hit = env("STANDIN_BRIDGE_HIT_KEEPER");
    if (hit && pipe(go) == 0) tree.push_back(start_keeper_hitter(*hit, getppid(), *dir, go));
    std::ofstream pids(*dir / "standin-tree.pids.tmp");
    for (pid_t pid : tree) pids << pid << "\n";
    pids.close();
    std::filesystem::rename(*dir / "standin-tree.pids.tmp", *dir / "standin-tree.pids");
    if (go[1] >= 0) close(go[1]);  // the hitter goes ahead
  }
  if (env("STANDIN_BRIDGE_VFORK_STUCK")) {
    // The child shares our memory and never execs: we stay inside vfork until it ends.
    if (vfork() == 0) {
      for (;;) pause();
    }
  }
  if (auto after = env("STANDIN_BRIDGE_CRASH_AFTER")) {
    sleep_seconds(std::atof(after->c_str()));
    if (env("STANDIN_BRIDGE_BINARY_TAIL")) {
      std::fwrite("\xff\xfe\x00\x80 binary\n", 1, 12, stdout);
    } else {
      std::printf("%s\n", env("STANDIN_BRIDGE_LAST_LINE").value_or("[12:00:00] fatal: lost the connection").c_str());
    }
    std::fflush(stdout);
    return 3;
  }
  if (auto after = env("STANDIN_BRIDGE_EXIT_AFTER")) {
    sleep_seconds(std::atof(after->c_str()));
    return 0;
  }
  sleep_forever();
}

int run_waiver(const std::string& level) {
  std::string mode = env("STANDIN_BRIDGE_WAIVER").value_or("good");
  if (mode == "malformed") {
    std::printf("[12:00:00] loading the waiver\n{\"version\": \"1\", \"label\": \n");
    return 0;
  }
  std::string description = "What the robot may do with " + level + " access.";
  if (mode == "huge") description.append(2 * 1024 * 1024, 'x');
  std::string points = "\"It can read files\", \"It can run commands\"";
  if (mode == "long") {
    points.clear();
    for (int i = 1; i <= 8; ++i) {
      std::string point = "Point " + std::to_string(i) + " begins.";
      for (int sentence = 0; sentence < 4; ++sentence) point += " The robot may act on this computer within the limits you set.";
      points += (i > 1 ? ", " : "") + json_text(point + " Point " + std::to_string(i) + " ends.");
    }
  }
  std::printf("{\"version\": \"2026-1\", \"label\": %s, \"description\": %s, \"points\": [%s]%s}\n",
              json_text("Access: " + level).c_str(), json_text(description).c_str(), points.c_str(),
              mode == "unsupported" ? ", \"unsupported\": \"Not available on this computer\"" : "");
  return std::atoi(env("STANDIN_BRIDGE_WAIVER_EXIT").value_or("0").c_str());
}

int run_setup(const std::vector<std::string>& args) {
  // setup <code> --server <origin> --allow <level> --yes --foreground
  if (args.size() != 8 || args[2] != "--server" || args[4] != "--allow" || args[6] != "--yes" ||
      args[7] != "--foreground") {
    return usage();
  }
  if (env("STANDIN_BRIDGE_SETUP").value_or("pair") == "fail") {
    std::printf("Connecting…\n");
    std::fprintf(stderr, "error: the pairing code expired\nhint: ask for a new code\n");
    return 2;
  }
  auto path = config_path();
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "{\"server\": " << json_text(args[3]) << ", \"token\": \"standin-token\", \"deviceId\": "
                      << json_text("device-" + args[1]) << ", \"deviceName\": \"Test machine\", \"robotName\": \"Robo\", "
                      << "\"localAccess\": " << json_text(args[5]) << "}\n";
  std::printf("Paired this computer.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "start") return run_start();
  if (args.size() == 2 && args[0] == "waiver") return run_waiver(args[1]);
  if (!args.empty() && args[0] == "setup") return run_setup(args);
  return usage();
}
