#include "updates/bundle_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovaren::updates {
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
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

std::string archive_error(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return std::string(what) + ": " + (text ? text : "unknown archive error");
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

Status copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return ok_status();
    if (r < ARCHIVE_WARN) return fail_status(archive_error(in, "Could not read the update archive"));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
      return fail_status(archive_error(out, "Could not write the update"));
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

Status unpack_bundle_archive(std::string_view gzip_tar, const std::filesystem::path& into) {
  ArchiveReader reader(archive_read_new());
  DiskWriter writer(archive_write_disk_new());
  if (!reader || !writer) return fail_status("Could not set up the archive reader");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), kExtractFlags);
  if (archive_read_open_memory(reader.get(), gzip_tar.data(), gzip_tar.size()) != ARCHIVE_OK)
    return fail_status(archive_error(reader.get(), "Could not open the update archive"));

  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail_status(archive_error(reader.get(), "Could not read the update archive"));

    const char* raw_path = archive_entry_pathname(entry);
    std::string path = raw_path ? raw_path : "";
    auto parts = relative_components(path);
    if (!parts) return refuse(path, "leaves the install folder");

    const char* hardlink = archive_entry_hardlink(entry);
    auto type = archive_entry_filetype(entry);
    if (hardlink) {
      auto target = relative_components(hardlink);
      if (!target || target->empty()) return refuse(path, "is a hard link that leaves the install folder");
      archive_entry_set_hardlink(entry, join(into, *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (parts->empty() || !target || !link_stays_inside(*parts, target))
        return refuse(path, "is a symbolic link that leaves the install folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refuse(path, "is not a file, folder or link");
    }

    if (parts->empty()) {
      // The archive's own root ("./"): the folder exists already.
      if (type != AE_IFDIR || hardlink) return refuse(path, "has no name");
      archive_read_data_skip(reader.get());
      continue;
    }

    // Owner-writable, never writable by others, no set-id bits.
    auto perm = archive_entry_perm(entry) & 0755;
    if (type == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);
    archive_entry_set_pathname(entry, join(into, *parts).c_str());

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      return fail_status(archive_error(writer.get(), "Could not unpack \"" + path + "\""));
    if (archive_entry_size(entry) > 0 && !hardlink) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return fail_status(archive_error(writer.get(), "Could not unpack \"" + path + "\""));
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN)
    return fail_status(archive_error(writer.get(), "Could not finish unpacking the update"));
  return check_links_resolve_inside(into);
}

}  // namespace tovaren::updates
