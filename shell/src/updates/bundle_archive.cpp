#include "updates/bundle_archive.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updates/update_libraries.h"

namespace tovaren::updates {
namespace {

struct ReadDeleter {
  const ArchiveLibrary* ar = nullptr;
  void operator()(archive* a) const { ar->read_free(a); }
};
struct WriteDeleter {
  const ArchiveLibrary* ar = nullptr;
  void operator()(archive* a) const { ar->write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDeleter>;
using DiskWriter = std::unique_ptr<archive, WriteDeleter>;

// The entry's own checks come first; libarchive's secure-extraction flags
// then refuse ".." and writing through a symbolic link a second time. Its
// refusal of absolute paths cannot be asked for: every entry is given an
// absolute destination under `into`, because changing the working folder is
// not an option in a process with other threads.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT;

Status refuse(const std::string& path, std::string_view why) {
  return fail_status("The update archive entry \"" + path + "\" " + std::string(why));
}

std::string archive_error(const ArchiveLibrary& ar, archive* a, std::string_view what) {
  const char* text = ar.error_string(a);
  return std::string(what) + ": " + (text ? text : "unknown archive error");
}

// libarchive names the files it writes by the absolute paths it was given;
// the user is shown them relative to the bundle instead.
std::string relative_to(std::string text, const std::filesystem::path& into) {
  const std::string prefix = into.string() + "/";
  for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) text.erase(at, prefix.size());
  for (auto at = text.find(into.string()); at != std::string::npos; at = text.find(into.string(), at))
    text.replace(at, into.string().size(), ".");
  return text;
}

std::string mib_text(std::uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

Result<ArchiveReader> open_archive(const ArchiveLibrary& ar, std::string_view gzip_tar) {
  using R = Result<ArchiveReader>;
  ArchiveReader reader(ar.read_new(), ReadDeleter{&ar});
  if (!reader) return R::failure("Could not set up the archive reader");
  ar.read_support_filter_gzip(reader.get());
  ar.read_support_format_tar(reader.get());
  if (ar.read_open_memory(reader.get(), gzip_tar.data(), gzip_tar.size()) != ARCHIVE_OK)
    return R::failure(archive_error(ar, reader.get(), "Could not open the update archive"));
  return reader;
}

// Only file contents count towards the bytes: folders and links take a block
// each at most, which the free-space check allows for per entry.
std::uint64_t data_bytes(const ArchiveLibrary& ar, archive_entry* entry) {
  if (ar.entry_filetype(entry) != AE_IFREG || !ar.entry_size_is_set(entry)) return 0;
  auto size = ar.entry_size(entry);
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

struct Measure {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

Status over_limit(const Measure& m, const UpdateLimits& limits) {
  if (m.entries > limits.unpacked_entries)
    return fail_status("The update archive holds more than " + std::to_string(limits.unpacked_entries) + " entries");
  if (m.bytes > limits.unpacked_bytes)
    return fail_status("The update unpacks to more than " + mib_text(limits.unpacked_bytes));
  return ok_status();
}

// Reads every header (the data is decompressed but dropped) and stops at the
// first one that takes the archive over a limit, so a small archive that
// inflates to gigabytes costs no more than the limit to refuse.
Result<Measure> measure_archive(const ArchiveLibrary& ar, std::string_view gzip_tar, const UpdateLimits& limits) {
  using R = Result<Measure>;
  auto reader = open_archive(ar, gzip_tar);
  if (!reader) return R::failure(reader.error());
  Measure m;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = ar.read_next_header(reader->get(), &entry);
    if (r == ARCHIVE_EOF) return m;
    if (r < ARCHIVE_WARN) return R::failure(archive_error(ar, reader->get(), "Could not read the update archive"));
    ++m.entries;
    m.bytes += data_bytes(ar, entry);
    if (auto over = over_limit(m, limits); !over) return R::failure(over.error());
  }
}

Status check_free_space(const std::filesystem::path& into, const Measure& m) {
  struct statvfs fs {};
  if (::statvfs(into.c_str(), &fs) != 0) return ok_status();  // no answer: the writes will tell
  constexpr std::uint64_t kBlockPerEntry = 4096;
  const std::uint64_t needed = m.bytes + m.entries * kBlockPerEntry;
  const std::uint64_t available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (needed > available)
    return fail_status("Not enough free disk space for the update: it needs " + mib_text(needed) + ", " +
                       mib_text(available) + " are free");
  return ok_status();
}

// The components of a relative path inside the archive, "." and empty ones
// dropped; nothing when the path is absolute or climbs with "..".
std::optional<std::vector<std::string>> relative_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::filesystem::path join(const std::filesystem::path& base, const std::vector<std::string>& parts) {
  auto out = base;
  for (const auto& p : parts) out /= p;
  return out;
}

// Whether a symbolic link at `link` (components below the root) pointing to
// `target` stays inside the root when resolved by the path alone.
bool link_stays_inside(const std::vector<std::string>& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> at(link.begin(), link.end() - 1);  // the link's folder
  while (!target.empty()) {
    auto slash = target.find('/');
    auto part = target.substr(0, slash);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// `written` counts every byte put on disk, so that the limit holds whatever
// the headers claimed.
Status copy_data(const ArchiveLibrary& ar, archive* in, archive* out, Measure& written, const UpdateLimits& limits) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = ar.read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return ok_status();
    if (r < ARCHIVE_WARN) return fail_status(archive_error(ar, in, "Could not read the update archive"));
    written.bytes += size;
    if (auto over = over_limit(written, limits); !over) return over;
    if (ar.write_data_block(out, block, size, offset) < ARCHIVE_WARN)
      return fail_status(archive_error(ar, out, "Could not write the update"));
  }
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

// A link may point inside the folder by its text and still leave it once the
// links it passes through are followed ("a/b/l -> ../.." makes "a/b/l/.." the
// folder's parent). After unpacking, every link is resolved on disk.
Status check_links_resolve_inside(const std::filesystem::path& into) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto root = fs::canonical(into, ec);
  if (ec) return fail_status("Could not check the unpacked update: " + ec.message());
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    auto target = fs::read_symlink(it->path(), ec);
    if (ec) break;
    auto resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
    if (ec) break;
    if (!is_within(resolved, root)) {
      return refuse(it->path().lexically_relative(root).string(), "is a symbolic link that leaves the install folder");
    }
  }
  if (ec) return fail_status("Could not check the unpacked update: " + ec.message());
  return ok_status();
}

}  // namespace

Status unpack_bundle_archive(std::string_view gzip_tar, const std::filesystem::path& into,
                             const UpdateLimits& limits) {
  auto library = archive_library();
  if (!library) return fail_status(library.error());
  const ArchiveLibrary& ar = *library.value();
  auto measured = measure_archive(ar, gzip_tar, limits);
  if (!measured) return fail_status(measured.error());
  if (auto space = check_free_space(into, *measured); !space) return space;

  auto opened = open_archive(ar, gzip_tar);
  if (!opened) return fail_status(opened.error());
  ArchiveReader reader = std::move(*opened);
  DiskWriter writer(ar.write_disk_new(), WriteDeleter{&ar});
  if (!writer) return fail_status("Could not set up the archive reader");
  ar.write_disk_set_options(writer.get(), kExtractFlags);
  auto write_failed = [&](std::string_view what) {
    return fail_status(relative_to(archive_error(ar, writer.get(), what), into));
  };

  Measure written;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = ar.read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail_status(archive_error(ar, reader.get(), "Could not read the update archive"));
    ++written.entries;
    if (auto over = over_limit(written, limits); !over) return over;

    const char* raw_path = ar.entry_pathname(entry);
    std::string path = raw_path ? raw_path : "";
    auto parts = relative_components(path);
    if (!parts) return refuse(path, "leaves the install folder");

    const char* hardlink = ar.entry_hardlink(entry);
    auto type = ar.entry_filetype(entry);
    if (hardlink) {
      auto target = relative_components(hardlink);
      if (!target || target->empty()) return refuse(path, "is a hard link that leaves the install folder");
      ar.entry_set_hardlink(entry, join(into, *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = ar.entry_symlink(entry);
      if (parts->empty() || !target || !link_stays_inside(*parts, target))
        return refuse(path, "is a symbolic link that leaves the install folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refuse(path, "is not a file, folder or link");
    }

    if (parts->empty()) {
      // The archive's own root ("./"): the folder exists already.
      if (type != AE_IFDIR || hardlink) return refuse(path, "has no name");
      ar.read_data_skip(reader.get());
      continue;
    }

    // Owner-writable, never writable by others, no set-id bits.
    auto perm = ar.entry_perm(entry) & 0755;
    if (type == AE_IFDIR) perm |= 0700;
    ar.entry_set_perm(entry, perm);
    ar.entry_set_pathname(entry, join(into, *parts).c_str());

    if (ar.write_header(writer.get(), entry) < ARCHIVE_WARN) return write_failed("Could not unpack \"" + path + "\"");
    // A hard link that carries data (pax and newer cpio allow it) is opened
    // for writing by libarchive: its data must follow, or both names are left
    // empty.
    if (ar.entry_size(entry) > 0) {
      if (auto copied = copy_data(ar, reader.get(), writer.get(), written, limits); !copied)
        return fail_status(relative_to(copied.error(), into));
    }
    if (ar.write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return write_failed("Could not unpack \"" + path + "\"");
  }
  if (ar.write_close(writer.get()) < ARCHIVE_WARN) return write_failed("Could not finish unpacking the update");
  return check_links_resolve_inside(into);
}

}  // namespace tovaren::updates
