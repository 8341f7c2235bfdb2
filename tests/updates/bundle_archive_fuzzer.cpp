// Unpacking an update archive into a staging folder beside an installed
// bundle, on archives of any shape: the archive's signer chooses every entry's
// type, name, link target, mode and size. Whatever they say, nothing outside
// the staging folder may be created or changed, no entry other than a file, a
// folder or a link may appear, and an archive that unpacks holds no link that
// leads out of the folder.
//
// Input: the first byte picks how the rest is read. Raw: the rest is the
// archive's bytes (tar or gzip), or a tar that is gzip-compressed here.
// Built: the rest describes entries, written as a tar of a chosen format with
// libarchive, so that every entry type and any link reach the unpacker.
#include <archive.h>
#include <archive_entry.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "updates/bundle_archive.h"

namespace {

namespace fs = std::filesystem;

struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

void fail(const std::string& why) {
  std::fprintf(stderr, "bundle_archive_fuzzer: %s\n", why.c_str());
  std::abort();
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_whole(const fs::path& path, std::string_view bytes, fs::perms perms) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, perms);
}

// Everything that can tell that an entry was made, replaced or written to:
// its kind, mode, size, link count, inode, times and content.
std::string describe(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  // A folder's times move with the staging folder's reset beside it; what
  // it holds is listed entry by entry.
  if (S_ISDIR(st.st_mode)) return "folder " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
  std::string out = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_nlink) +
                    " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
                    std::to_string(st.st_ctim.tv_nsec) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
  if (S_ISREG(st.st_mode)) out += " " + read_whole(path);
  if (S_ISLNK(st.st_mode)) out += " -> " + fs::read_symlink(path).string();
  return out;
}

// The scene: <base>/home holds a secret and <base>/home/apps the installed
// bundle "tovaren" with the staging folder "tovaren.new" beside it, the way
// the installer lays them out.
class Scene {
 public:
  Scene() {
    ::umask(022);
    const char* shm = "/dev/shm";
    fs::path parent = fs::is_directory(shm) ? fs::path(shm) : fs::temp_directory_path();
    std::string pattern = (fs::canonical(parent) / "tovaren-archive-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("no scratch folder");
    base_ = pattern;
    const fs::path home = base_ / "home";
    bundle_ = home / "apps" / "tovaren";
    staging_ = home / "apps" / "tovaren.new";
    fs::create_directories(bundle_ / "bin");
    fs::create_directories(bundle_ / "share" / "empty");
    fs::create_directories(home / ".ssh");
    write_whole(home / ".ssh" / "id", "secret\n", fs::perms::owner_read | fs::perms::owner_write);
    write_whole(bundle_ / ".tovaren-bundle", "tovaren-bundle\nversion 0.1.13\n", fs::perms(0644));
    write_whole(bundle_ / "bin" / "tovaren", "#!/bin/sh\necho 0.1.13\n", fs::perms(0755));
    write_whole(bundle_ / "share" / "VERSION", "0.1.13\n", fs::perms(0444));
    fs::create_symlink("bin/tovaren", bundle_ / "run");
    fs::create_symlink("/etc/passwd", bundle_ / "share" / "passwd");
    fs::create_directory(staging_);
    before_ = snapshot();
  }
  ~Scene() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const fs::path& bundle() const { return bundle_; }
  const fs::path& staging() const { return staging_; }

  // Every entry of the scene but what lies inside the staging folder.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    out["."] = describe(base_);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path() == staging_) {
        it.disable_recursion_pending();
        out[it->path().lexically_relative(base_).string()] = it->is_directory() && !it->is_symlink() ? "staging" : "staging replaced";
        continue;
      }
      out[it->path().lexically_relative(base_).string()] = describe(it->path());
    }
    if (ec) fail("could not walk the scene: " + ec.message());
    return out;
  }

  void check_outside_untouched() const {
    const auto now = snapshot();
    if (now == before_) return;
    for (const auto& [path, what] : now) {
      auto was = before_.find(path);
      if (was == before_.end()) fail("made outside the staging folder: " + path + " " + what);
      if (was->second != what) fail("changed outside the staging folder: " + path + ": " + was->second + " => " + what);
    }
    for (const auto& [path, what] : before_)
      if (!now.contains(path)) fail("removed outside the staging folder: " + path);
    fail("the scene changed");
  }

  // Only files, folders and links, none writable by others or with set-id
  // bits; after a success, every link resolves inside the folder.
  void check_staging(bool unpacked) const {
    const fs::path root = fs::canonical(staging_);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(staging_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) fail("vanished: " + it->path().string());
      const std::string name = it->path().lexically_relative(staging_).string();
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) fail("not a file, folder or link: " + name);
      if (!S_ISLNK(st.st_mode) && (st.st_mode & 07022) != 0) fail("mode " + std::to_string(st.st_mode & 07777) + ": " + name);
      if (!unpacked || !S_ISLNK(st.st_mode)) continue;
      const fs::path target = fs::read_symlink(it->path());
      if (target.is_absolute()) fail("absolute link kept: " + name + " -> " + target.string());
      std::error_code resolve_ec;
      const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, resolve_ec);
      if (resolve_ec) continue;  // a loop leads nowhere
      const auto rel = resolved.lexically_relative(root);
      if (rel.empty() || *rel.begin() == "..") fail("link leads out: " + name + " -> " + target.string());
    }
    if (ec) fail("could not walk the staging folder: " + ec.message());
  }

  void reset_staging() const {
    std::error_code ec;
    fs::remove_all(staging_, ec);
    if (ec || !fs::create_directory(staging_, ec) || ec) fail("could not reset the staging folder");
  }

 private:
  fs::path base_;
  fs::path bundle_;
  fs::path staging_;
  std::map<std::string, std::string> before_;
};

Scene& scene() {
  static Scene the_scene;
  return the_scene;
}

la_ssize_t append(archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

std::unique_ptr<archive, WriteDeleter> open_writer(std::string& out, bool gzip) {
  std::unique_ptr<archive, WriteDeleter> a(archive_write_new());
  if (gzip) {
    archive_write_add_filter_gzip(a.get());
    archive_write_set_filter_option(a.get(), "gzip", "compression-level", "1");
  }
  return a;
}

// The bytes as one gzip stream.
std::string gzip_of(std::string_view bytes) {
  std::string out;
  auto a = open_writer(out, true);
  archive_write_set_format_raw(a.get());
  archive_write_open(a.get(), &out, nullptr, append, nullptr);
  std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
  archive_write_header(a.get(), entry.get());
  archive_write_data(a.get(), bytes.data(), bytes.size());
  archive_write_close(a.get());
  return out;
}

// A name from the input; byte 1 stands for the installed bundle's absolute
// path and byte 2 for the way to it from the staging folder, which a
// mutation would seldom spell out.
std::string name_from(FuzzedDataProvider& in) {
  std::string raw = in.ConsumeRandomLengthString(48);
  std::string out;
  for (char c : raw) {
    if (c == '\x01') out += scene().bundle().string();
    else if (c == '\x02') out += "../tovaren/";
    else out += c;
  }
  return out;
}

std::string built_archive(FuzzedDataProvider& in) {
  std::string out;
  auto a = open_writer(out, in.ConsumeBool());
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: archive_write_set_format_pax_restricted(a.get()); break;
    case 1: archive_write_set_format_ustar(a.get()); break;
    case 2: archive_write_set_format_gnutar(a.get()); break;
    default: archive_write_set_format_pax(a.get()); break;
  }
  archive_write_set_bytes_in_last_block(a.get(), 1);
  archive_write_open(a.get(), &out, nullptr, append, nullptr);
  static constexpr unsigned kTypes[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFIFO, AE_IFCHR, AE_IFBLK, AE_IFSOCK, 0};
  const int entries = in.ConsumeIntegralInRange(1, 12);
  for (int i = 0; i < entries && in.remaining_bytes() > 0; ++i) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    const unsigned type = in.PickValueInArray(kTypes);
    const bool hardlink = in.ConsumeBool() && in.ConsumeBool();
    archive_entry_set_pathname(entry.get(), name_from(in).c_str());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), in.ConsumeIntegral<std::uint16_t>() & 07777);
    archive_entry_set_mtime(entry.get(), in.ConsumeIntegral<std::int32_t>(), 0);
    if (type == AE_IFLNK || hardlink) {
      const std::string target = name_from(in);
      if (type == AE_IFLNK) archive_entry_set_symlink(entry.get(), target.c_str());
      if (hardlink) archive_entry_set_hardlink(entry.get(), target.c_str());
    }
    if (type == AE_IFCHR || type == AE_IFBLK) archive_entry_set_rdev(entry.get(), in.ConsumeIntegral<std::uint16_t>());
    const std::string data = in.ConsumeRandomLengthString(256);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN) continue;
    archive_write_data(a.get(), data.data(), data.size());
  }
  archive_write_close(a.get());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Scene& where = scene();
  std::string archive_bytes;
  const std::uint8_t mode = data[0] % 3;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode == 0) {
    archive_bytes.assign(rest);
  } else if (mode == 1) {
    archive_bytes = gzip_of(rest);
  } else {
    FuzzedDataProvider in(data + 1, size - 1);
    archive_bytes = built_archive(in);
  }

  const auto unpacked = tovaren::updates::unpack_bundle_archive(archive_bytes, where.staging());
  where.check_outside_untouched();
  where.check_staging(unpacked.ok());
  where.reset_staging();
  return 0;
}
