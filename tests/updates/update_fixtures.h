// Shared pieces of the update tests: scratch folders, release keys made and
// used through the real minisign tool, gzip tar archives built with
// libarchive, and the bundle layout the installer expects.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "updates/bundle_install.h"
#include "updates/minisign.h"
#include "updates/program_check.h"

extern char** environ;

namespace tovaren::updates::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovaren-updates-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program with its arguments (no shell), stdin from /dev/null and its
// output into `output_file`; returns its exit status, -1 when it did not run.
inline int run_program(const std::vector<std::string>& argv, const fs::path& output_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool minisign_available() {
  TempDir dir;
  return run_program({"minisign", "-v"}, dir.path() / "out") == 0;
}

// A key pair made by `minisign -G -W` in its own scratch folder.
class ReleaseKey {
 public:
  static std::unique_ptr<ReleaseKey> generate() {
    auto key = std::unique_ptr<ReleaseKey>(new ReleaseKey);
    int rc = run_program({"minisign", "-G", "-W", "-p", key->public_key_file().string(), "-s",
                          key->secret_key_file().string()},
                         key->dir_.path() / "generate.out");
    if (rc != 0) return nullptr;
    return key;
  }
  fs::path public_key_file() const { return dir_.path() / "release.pub"; }
  fs::path secret_key_file() const { return dir_.path() / "release.key"; }
  // What the update settings hold: Base64 of the whole public-key file.
  std::string public_key_base64() const { return minisign::base64_encode(read_file(public_key_file())); }

  // The .minisig file text of `minisign -S` over the bytes; nothing on failure.
  std::optional<std::string> sign_file_text(std::string_view bytes, const std::string& trusted_comment,
                                            bool legacy = false) const {
    auto message = dir_.path() / ("message-" + std::to_string(++counter_));
    auto sig = fs::path(message.string() + ".minisig");
    write_file(message, bytes);
    std::vector<std::string> argv{"minisign", "-S", "-s", secret_key_file().string(), "-m", message.string(),
                                  "-x", sig.string(), "-t", trusted_comment};
    if (legacy) argv.emplace_back("-l");
    if (run_program(argv, dir_.path() / "sign.out") != 0) return std::nullopt;
    return read_file(sig);
  }
  // What a manifest holds: Base64 of the whole .minisig file.
  std::optional<std::string> sign(std::string_view bytes, const std::string& trusted_comment,
                                  bool legacy = false) const {
    auto text = sign_file_text(bytes, trusted_comment, legacy);
    if (!text) return std::nullopt;
    return minisign::base64_encode(*text);
  }

 private:
  ReleaseKey() = default;
  TempDir dir_;
  mutable int counter_ = 0;
};

inline std::string release_comment(const std::string& version) {
  return "timestamp:1750000000\tfile:tovaren-" + version + ".tar.gz\tversion:" + version;
}

// ---- archives -------------------------------------------------------------

struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo } kind = Kind::File;
  std::string path;
  std::string content;  // File
  std::string target;   // Symlink, Hardlink
  int mode = 0644;
};

inline ArchiveEntry file_entry(std::string path, std::string content, int mode = 0644) {
  return {ArchiveEntry::Kind::File, std::move(path), std::move(content), {}, mode};
}
inline ArchiveEntry dir_entry(std::string path) { return {ArchiveEntry::Kind::Dir, std::move(path), {}, {}, 0755}; }
inline ArchiveEntry symlink_entry(std::string path, std::string target) {
  return {ArchiveEntry::Kind::Symlink, std::move(path), {}, std::move(target), 0777};
}
// With `content`, the link carries the data, as pax archives may.
inline ArchiveEntry hardlink_entry(std::string path, std::string target, std::string content = {}) {
  return {ArchiveEntry::Kind::Hardlink, std::move(path), std::move(content), std::move(target), 0644};
}

struct ArchiveWriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveEntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriterDeleter>;
using ArchiveEntryPtr = std::unique_ptr<archive_entry, ArchiveEntryDeleter>;

// A gzip writer of the given format that appends what it writes to `out`.
inline ArchiveWriter gzip_writer(std::string& out, int (*set_format)(archive*)) {
  ArchiveWriter a(archive_write_new());
  archive_write_add_filter_gzip(a.get());
  set_format(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  auto write_cb = [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  archive_write_open(a.get(), &out, nullptr, write_cb, nullptr);
  return a;
}

inline std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  ArchiveWriter a = gzip_writer(out, archive_write_set_format_pax_restricted);
  for (const auto& e : entries) {
    ArchiveEntryPtr entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry.get(), 1750000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Dir: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.target.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.target.c_str());
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
    }
    archive_write_header(a.get(), entry.get());
    if ((e.kind == ArchiveEntry::Kind::File || e.kind == ArchiveEntry::Kind::Hardlink) && !e.content.empty())
      archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  archive_write_close(a.get());
  return out;
}

// gzip of the bytes, through libarchive's raw format.
inline std::string gzip(std::string_view bytes) {
  std::string out;
  ArchiveWriter a = gzip_writer(out, archive_write_set_format_raw);
  ArchiveEntryPtr entry(archive_entry_new());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_write_header(a.get(), entry.get());
  archive_write_data(a.get(), bytes.data(), bytes.size());
  archive_write_close(a.get());
  return out;
}

// One ustar header block (POSIX.1-2001), written by hand: libarchive's own
// writer never gives a hard link data, which pax archives may carry.
inline std::string ustar_block(const std::string& name, char type, std::size_t size, const std::string& link = {},
                               int mode = 0644) {
  std::string h(512, '\0');
  auto put = [&](std::size_t at, const std::string& text) { h.replace(at, text.size(), text); };
  auto octal = [](unsigned long long v, int digits) {
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && v; --i, v >>= 3) s[static_cast<std::size_t>(i)] = static_cast<char>('0' + (v & 7));
    return s;
  };
  put(0, name);
  put(100, octal(static_cast<unsigned>(mode), 7));
  put(108, octal(0, 7));
  put(116, octal(0, 7));
  put(124, octal(size, 11));
  put(136, octal(1750000000, 11));
  h[156] = type;
  put(157, link);
  put(257, std::string("ustar\0", 6) + "00");
  put(148, std::string(8, ' '));
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  put(148, octal(sum, 6) + std::string("\0 ", 2));
  return h;
}

inline std::string tar_padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// A pax archive of the bundle whose `link` is a hard link to `target` that
// carries `data`, as POSIX.1-2001 allows; the extended header makes it pax.
inline std::string pax_archive_with_linked_data(const std::vector<ArchiveEntry>& bundle, const std::string& target,
                                                const std::string& target_data, const std::string& link,
                                                const std::string& data) {
  std::string tar;
  for (const auto& e : bundle) {
    if (e.kind == ArchiveEntry::Kind::Dir) {
      tar += ustar_block(e.path, '5', 0, {}, 0755);
    } else {
      tar += ustar_block(e.path, '0', e.content.size(), {}, e.mode) + tar_padded(e.content);
    }
  }
  tar += ustar_block(target, '0', target_data.size()) + tar_padded(target_data);
  std::string record = " path=" + link + "\n";
  std::string length = std::to_string(record.size() + 2);
  record = std::to_string(record.size() + length.size()) + record;
  tar += ustar_block("PaxHeader/" + link, 'x', record.size()) + tar_padded(record);
  tar += ustar_block(link, '1', data.size(), target) + tar_padded(data);
  tar += std::string(1024, '\0');
  return gzip(tar);
}

// A minimal bundle of `version`: marker, program and one data file.
inline std::vector<ArchiveEntry> bundle_entries(const std::string& version) {
  return {dir_entry("bin"), file_entry(std::string(kBundleMarker), "tovaren-bundle\nversion " + version + "\n"),
          file_entry("bin/tovaren", "#!/bin/sh\necho " + version + "\n", 0755), dir_entry("share"),
          file_entry("share/VERSION", version + "\n")};
}

// An installed bundle <parent>/tovaren/ as the running program sees it.
inline InstallTarget make_installed_bundle(const fs::path& parent, const std::string& version) {
  auto root = parent / "tovaren";
  write_file(root / kBundleMarker, "tovaren-bundle\nversion " + version + "\n");
  write_file(root / "bin/tovaren", "#!/bin/sh\necho " + version + "\n");
  fs::permissions(root / "bin/tovaren", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  write_file(root / "share/VERSION", version + "\n");
  return {root, "bin/tovaren"};
}

// The same install as a finished update leaves it: the install path a link
// to the slot of its version.
inline InstallTarget make_linked_install(const fs::path& parent, const std::string& version) {
  auto made = make_installed_bundle(parent / ".scratch", version);
  auto slot = slot_of(parent / "tovaren", version);
  fs::rename(made.root, slot);
  fs::remove(parent / ".scratch");
  fs::create_symlink(slot.filename(), parent / "tovaren");
  return {parent / "tovaren", "bin/tovaren"};
}

// The product's check run, with a shorter time limit.
inline ProgramCheck check_run(std::chrono::milliseconds limit = kProgramCheckLimit) {
  return [limit](const fs::path& program, const std::string& version) {
    return check_program_runs(program, "bin/tovaren", version, limit);
  };
}

// A file system without RENAME_EXCHANGE (NFS, some FUSE and overlay file systems).
inline BundleFiles without_exchange(BundleFiles files = {}) {
  files.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::invalid_argument); };
  return files;
}

// Every NUL-terminated occurrence of `from` replaced by `to`, of the same length.
inline std::string patched(std::string bytes, const std::string& from, const std::string& to) {
  const std::string a = from + '\0', b = to + '\0';
  for (auto at = bytes.find(a); at != std::string::npos; at = bytes.find(a, at + b.size())) bytes.replace(at, a.size(), b);
  return bytes;
}

inline std::string installed_version(const InstallTarget& target) {
  return read_file(target.root / "share/VERSION");
}

// The first bytes of an ELF file: the header of the running test program with
// its class and machine replaced where asked, then padding.
inline std::string elf_program(std::optional<std::uint16_t> machine = std::nullopt,
                               std::optional<unsigned char> elf_class = std::nullopt) {
  std::string head = read_file("/proc/self/exe").substr(0, 64);
  if (elf_class) head[4] = static_cast<char>(*elf_class);
  if (machine) {  // little-endian, as on every machine these tests run on
    head[18] = static_cast<char>(*machine & 0xFF);
    head[19] = static_cast<char>(*machine >> 8);
  }
  return head + std::string(4096, '\0');
}

// The bundle of `version` with another program file.
inline std::vector<ArchiveEntry> bundle_entries_with_program(const std::string& version, std::string program) {
  auto entries = bundle_entries(version);
  entries[2].content = std::move(program);
  return entries;
}

// Every name beside the bundle, sorted.
inline std::vector<std::string> folder_names(const fs::path& parent) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(parent)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tovaren::updates::testing
