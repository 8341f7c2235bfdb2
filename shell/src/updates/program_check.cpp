#include "updates/program_check.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace tovaren::updates {
namespace {

namespace fs = std::filesystem;

// The longest "#!" line the kernel reads (BINPRM_BUF_SIZE).
constexpr std::size_t kHeadBytes = 256;

struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::string> read_head(const fs::path& file) {
  FileDescriptor f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::nullopt;
  std::string head(kHeadBytes, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    auto n = ::read(f.fd, head.data() + got, head.size() - got);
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
  std::uint16_t type = 0;
  bool operator==(const ElfKind&) const = default;
};

bool is_elf(const std::string& head) { return head.size() >= EI_NIDENT && std::memcmp(head.data(), ELFMAG, SELFMAG) == 0; }

std::optional<ElfKind> elf_kind(const std::string& head) {
  if (!is_elf(head) || head.size() < sizeof(Elf32_Ehdr)) return std::nullopt;
  ElfKind kind;
  kind.elf_class = static_cast<unsigned char>(head[EI_CLASS]);
  kind.data = static_cast<unsigned char>(head[EI_DATA]);
  // e_type and e_machine sit at the same offsets in both classes.
  auto half = [&](std::size_t at) {
    auto b0 = static_cast<unsigned char>(head[at]);
    auto b1 = static_cast<unsigned char>(head[at + 1]);
    return static_cast<std::uint16_t>(kind.data == ELFDATA2MSB ? (b0 << 8) | b1 : (b1 << 8) | b0);
  };
  kind.type = half(offsetof(Elf32_Ehdr, e_type));
  kind.machine = half(offsetof(Elf32_Ehdr, e_machine));
  return kind;
}

std::string describe(const ElfKind& k) {
  return std::string(k.elf_class == ELFCLASS64 ? "64" : k.elf_class == ELFCLASS32 ? "32" : "?") + "-bit " +
         (k.data == ELFDATA2MSB ? "big" : "little") + "-endian, machine " + std::to_string(k.machine);
}

Status check_elf(const std::string& head, const fs::path& reference, const std::string& name) {
  auto kind = elf_kind(head);
  if (!kind) return fail_status("The program " + name + " in the update is a damaged ELF file");
  if (kind->type != ET_EXEC && kind->type != ET_DYN)
    return fail_status("The program " + name + " in the update is not an executable");
  auto own_head = read_head(reference);
  auto own = own_head ? elf_kind(*own_head) : std::nullopt;
  if (!own) return fail_status("Could not read the running program to compare the update with it");
  ElfKind want = *own, have = *kind;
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
  if (end == std::string::npos) return fail_status("The program " + name + " in the update has a \"#!\" line that is too long");
  std::string line = head.substr(2, end - 2);
  auto start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return fail_status("The program " + name + " in the update names no interpreter");
  auto stop = line.find_first_of(" \t\r", start);
  std::string interpreter = line.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
  std::error_code ec;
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
  if (head->compare(0, 4, ELFMAG) == 0) return check_elf(*head, reference, name);
  if (head->compare(0, 2, "#!") == 0) return check_script(*head, name);
  return fail_status("The program " + name + " in the update is neither a program for this machine nor a script");
}

}  // namespace tovaren::updates
