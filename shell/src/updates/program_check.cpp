/*
 * Checks that a program from an update can start on this machine, in two independent ways.
 * check_program_starts_here reads the file's first 256 bytes. For an ELF file it compares class,
 * byte order and machine with the running program; for a "#!" script it looks for the named
 * interpreter. check_program_runs starts the program in its own process group with the check-mode
 * argument, a fixed environment and its output on a pipe. It collects that output until the child
 * exits or a deadline passes, kills the group, reaps the child, and judges the status and whether
 * the output names the version.
 */
#include "updates/program_check.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/ascii.h"
#include "common/unique_fd.h"

namespace tovaren::updates {
namespace {

namespace fs = std::filesystem;

// The longest "#!" line the kernel reads (BINPRM_BUF_SIZE).
constexpr std::size_t kHeadBytes = 256;

// Reads until kHeadBytes, end of file or an error, retrying on EINTR. A short file gives a shorter
// head; only a failed open gives nullopt.
std::optional<std::string> read_head(const fs::path& file) {
  UniqueFd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return std::nullopt;
  std::string head(kHeadBytes, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    auto n = ::read(f.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

// What decides whether the kernel can load an ELF file here: its class
// (32 or 64 bits), byte order and machine.
struct ElfKind {
  unsigned char elf_class = 0;
  unsigned char data = 0;
  std::uint16_t machine = 0;
  // Part of the header read, but cleared before two kinds are compared.
  std::uint16_t type = 0;
  bool operator==(const ElfKind&) const = default;
};

// At least EI_NIDENT (16) bytes and the 4-byte ELF magic are required.
bool is_elf(const std::string& head) { return head.size() >= EI_NIDENT && std::memcmp(head.data(), ELFMAG, SELFMAG) == 0; }

std::optional<ElfKind> elf_kind(const std::string& head) {
  // The 52-byte Elf32 header must be present in full, because e_type and e_machine are read from
  // it.
  if (!is_elf(head) || head.size() < sizeof(Elf32_Ehdr)) return std::nullopt;
  ElfKind kind;
  kind.elf_class = static_cast<unsigned char>(head[EI_CLASS]);
  kind.data = static_cast<unsigned char>(head[EI_DATA]);
  // e_type and e_machine sit at the same offsets in both classes.
  auto half = [&](std::size_t at) {
    auto b0 = static_cast<unsigned char>(head[at]);
    auto b1 = static_cast<unsigned char>(head[at + 1]);
    // The byte order of the file decides the value: bytes 0x3E 0x00 in a little-endian file give
    // 62, and in a big-endian file 0x3E00.
    return static_cast<std::uint16_t>(kind.data == ELFDATA2MSB ? (b0 << 8) | b1 : (b1 << 8) | b0);
  };
  kind.type = half(offsetof(Elf32_Ehdr, e_type));
  kind.machine = half(offsetof(Elf32_Ehdr, e_machine));
  return kind;
}

std::string describe(const ElfKind& k) {
  // An unknown class shows as "?", and any data byte other than big-endian is described as
  // little-endian.
  return std::string(k.elf_class == ELFCLASS64 ? "64" : k.elf_class == ELFCLASS32 ? "32" : "?") + "-bit " +
         (k.data == ELFDATA2MSB ? "big" : "little") + "-endian, machine " + std::to_string(k.machine);
}

Status check_elf(const std::string& head, const fs::path& reference, const std::string& name) {
  auto kind = elf_kind(head);
  if (!kind) return fail_status("The program " + name + " in the update is a damaged ELF file");
  // Position-independent executables have type ET_DYN, so both types are accepted.
  if (kind->type != ET_EXEC && kind->type != ET_DYN)
    return fail_status("The program " + name + " in the update is not an executable");
  auto own_head = read_head(reference);
  auto own = own_head ? elf_kind(*own_head) : std::nullopt;
  if (!own) return fail_status("Could not read the running program to compare the update with it");
  ElfKind want = *own, have = *kind;
  // Type is cleared so that an ET_EXEC update may replace an ET_DYN running program and the
  // reverse.
  want.type = have.type = 0;
  if (want != have)
    return fail_status("The program " + name + " in the update is built for another machine (" + describe(have) +
                       "; this one runs " + describe(want) + ")");
  return ok_status();
}

// The interpreter as the kernel reads it: after "#!", blanks skipped, up to
// the next blank or the end of the line.
Status check_script(const std::string& head, const std::string& name) {
  auto end = head.find('\n');
  // A "#!" line with no line break within the first 256 bytes is refused.
  if (end == std::string::npos) return fail_status("The program " + name + " in the update has a \"#!\" line that is too long");
  std::string line = head.substr(2, end - 2);
  auto start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return fail_status("The program " + name + " in the update names no interpreter");
  // A carriage return also ends the name, so a script with CRLF line ends names its interpreter
  // without the "\r".
  auto stop = line.find_first_of(" \t\r", start);
  std::string interpreter = line.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
  std::error_code ec;
  // Only an absolute path is accepted. The error_code overload keeps is_regular_file from throwing
  // on a path it cannot inspect.
  if (interpreter.front() != '/' || !fs::is_regular_file(interpreter, ec) || ::access(interpreter.c_str(), X_OK) != 0)
    return fail_status("The program " + name + " in the update needs the interpreter " + interpreter +
                       ", which this machine does not have");
  return ok_status();
}

}  // namespace

Status check_program_starts_here(const fs::path& program, const fs::path& shown_as, const fs::path& reference) {
  const std::string name = shown_as.string();
  auto head = read_head(program);
  if (!head) return fail_status("Could not read the program " + name + " in the update");
  // ELFMAG is the 4-byte ELF magic; a head shorter than that fails both compares and ends at the
  // final failure.
  if (head->compare(0, 4, ELFMAG) == 0) return check_elf(*head, reference, name);
  if (head->compare(0, 2, "#!") == 0) return check_script(*head, name);
  return fail_status("The program " + name + " in the update is neither a program for this machine nor a script");
}

}  // namespace tovaren::updates

// ---- The check run

namespace tovaren::updates {
namespace {

// Output beyond this is read but not kept.
constexpr std::size_t kMaxOutputBytes = 16 * 1024;

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  // These wrappers cannot be copied, so each init is matched by exactly one destroy.
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The child's output as one line for a dialog: the staged folder's path
// replaced by the program's name inside the bundle, blanks folded.
std::string first_lines(std::string output, const std::string& program, const std::string& shown_as) {
  // The search restarts after the inserted name, so a `shown_as` that contains `program` is not
  // replaced again.
  for (auto at = output.find(program); at != std::string::npos; at = output.find(program, at + shown_as.size()))
    output.replace(at, program.size(), shown_as);
  std::string line;
  for (char c : output) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // Runs of blanks collapse and leading ones go, so "a\n\n  b\t" becomes "a b".
    if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
    line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  constexpr std::size_t kShown = 400;
  if (line.size() > kShown) line = line.substr(0, kShown) + "…";
  return line;
}

bool names_version(const std::string& output, const std::string& version) {
  std::size_t at = 0;
  while ((at = output.find(version, at)) != std::string::npos) {
    // The version must stand as a whole whitespace-delimited word: "app 1.2.3\n" names "1.2.3",
    // but "1.2.30" and "v1.2.3" do not.
    const bool starts = at == 0 || is_ascii_whitespace(output[at - 1]);
    const auto end = at + version.size();
    const bool ends = end == output.size() || is_ascii_whitespace(output[end]);
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

}  // namespace

Status check_program_runs(const fs::path& program, const fs::path& shown_as, const std::string& version,
                          std::chrono::milliseconds limit) {
  const std::string name = shown_as.string();
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the child. The dup2 actions still give it the write end as
  // descriptors 1 and 2, since dup2 clears that flag on the copy.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return fail_status("Could not start the program " + name + " in the update: " + std::strerror(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions.actions, write_end.get(), 2);
  // Every descriptor from 3 up is closed in the child, so it inherits only the three standard
  // ones.
  posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
  SpawnAttributes attributes;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // An empty mask and default handling for every signal keep blocked or ignored signals of this
  // process from reaching the child.
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &all);
  posix_spawnattr_setpgroup(&attributes.attributes, 0);  // its own group: a time-out ends all of it
  posix_spawnattr_setflags(&attributes.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::string program_text = program.string();
  std::string argument(kCheckModeArgument);
  char* argv[] = {program_text.data(), argument.data(), nullptr};
  // LD_BIND_NOW makes the loader resolve every symbol at start, so a missing symbol fails this
  // check instead of a later run.
  std::string path = "PATH=/usr/local/bin:/usr/bin:/bin", bind = "LD_BIND_NOW=1", lang = "LC_ALL=C.UTF-8";
  char* envp[] = {path.data(), bind.data(), lang.data(), nullptr};

  const auto started = std::chrono::steady_clock::now();
  pid_t child = -1;
  // posix_spawn returns its error rather than setting errno, hence strerror(error).
  if (int error = ::posix_spawn(&child, program_text.c_str(), &actions.actions, &attributes.attributes, argv, envp);
      error != 0)
    return fail_status("The program " + name + " in the update cannot be started here: " + std::strerror(error));
  // The parent's write end must close, or the read would never see end of file.
  write_end.reset();

  const auto deadline = started + limit;
  std::string output;
  int status = 0;
  bool exited = false, output_ended = false, timed_out = false;
  for (;;) {
    if (!exited) {
      // Seen, not reaped: its process group stays its own until it is killed below.
      siginfo_t info{};
      // WNOWAIT leaves the child unreaped, so its pid and process-group id cannot be reused before
      // the kill below.
      if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR)
        return fail_status("Could not follow the program " + name + " in the update: " + std::strerror(errno));
      exited = info.si_pid == child;
    }
    if (exited && output_ended) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline only applies while the child runs; after it exits, the loop only drains what is
    // already in the pipe.
    if (!exited && left.count() <= 0) {
      timed_out = true;
      break;
    }
    // The output is closed but the child still runs, so the loop polls its state every 2 ms until
    // it exits or the deadline passes.
    if (output_ended) {
      ::usleep(2000);
      continue;
    }
    // Once the program has ended, only what it already wrote is read: a
    // process it left behind may hold the pipe open.
    pollfd p{read_end.get(), POLLIN, 0};
    // Waits at most 50 ms, so an exit is noticed promptly even while the pipe stays silent.
    int ready = ::poll(&p, 1, exited ? 0 : static_cast<int>(std::min<long>(left.count(), 50)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // The child has exited and nothing more is waiting, so reading stops even if the pipe is
      // still open.
      if (exited) break;
      continue;
    }
    char buffer[4096];
    auto n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      output_ended = true;
      continue;
    }
    // Reading goes on past the cap so the child never blocks on a full pipe; the surplus is
    // dropped.
    if (output.size() < kMaxOutputBytes) output.append(buffer, static_cast<std::size_t>(n));
  }
  // Its own process group: whatever it started goes with it.
  ::kill(-child, SIGKILL);
  // Reaps the child, retrying on EINTR, and fills `status` for the checks below.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const auto said = first_lines(output, program_text, name);
  // Whole seconds, truncated: a limit of 1500 ms prints "1".
  const auto seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  if (timed_out)
    return fail_status("The new version's program " + name + " did not finish its start check within " + seconds + " s");
  // The checks run in this order: time-out, signal, non-zero status, then the version in the
  // output.
  if (WIFSIGNALED(status))
    return fail_status("The new version's program " + name + " was ended by signal " +
                       std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ") in its start check" +
                       (said.empty() ? "" : ": " + said));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail_status("The new version's program " + name + " does not start here (status " +
                       std::to_string(WEXITSTATUS(status)) + ")" + (said.empty() ? "" : ": " + said));
  // The raw output is searched, not the folded line, so line breaks around the version count as
  // whitespace.
  if (!names_version(output, version))
    return fail_status("The new version's program " + name + " does not say it is version " + version +
                       (said.empty() ? "" : " (it says: " + said + ")"));
  return ok_status();
}

}  // namespace tovaren::updates
