/*
 * Opens libsodium and libarchive at run time by their sonames and binds the needed symbols into
 * structs of typed function pointers. Each library is opened in a function-local static, which C++
 * initialises once even when several threads call it. The result is kept for the life of the
 * process, and callers get a pointer into it.
 */
#include "updates/update_libraries.h"

#include <string>

#include "common/shared_library.h"

namespace tovaren::updates {
namespace {

Result<SodiumLibrary> open_sodium() {
  using R = Result<SodiumLibrary>;
  auto sodium = SharedLibrary::open(TOVAREN_LIBSODIUM_SONAME);
  if (!sodium) return R::failure(sodium.error());
  // sodium_init is bound only to be called here, and the returned struct does not keep it.
  decltype(&::sodium_init) init = nullptr;
  SodiumLibrary lib;
  // Each bind only records a failure; bound() then reports the first missing symbol after all
  // binds, so the struct is not returned half-filled.
  sodium->bind(init, "sodium_init");
  sodium->bind(lib.base642bin, "sodium_base642bin");
  sodium->bind(lib.generichash, "crypto_generichash");
  sodium->bind(lib.sign_verify_detached, "crypto_sign_verify_detached");
  if (const Status& bound = sodium->bound(); !bound) return R::failure(bound.error());
  // sodium_init returns -1 on failure and 0 or 1 on success, so only a negative result is refused.
  if (init() < 0) return R::failure("sodium_init failed");
  return lib;
}

Result<ArchiveLibrary> open_archive_library() {
  using R = Result<ArchiveLibrary>;
  auto archive = SharedLibrary::open(TOVAREN_LIBARCHIVE_SONAME);
  if (!archive) return R::failure(archive.error());
  ArchiveLibrary lib;
  archive->bind(lib.read_new, "archive_read_new");
  archive->bind(lib.read_support_filter_gzip, "archive_read_support_filter_gzip");
  archive->bind(lib.read_support_format_tar, "archive_read_support_format_tar");
  archive->bind(lib.read_open_memory, "archive_read_open_memory");
  archive->bind(lib.read_next_header, "archive_read_next_header");
  archive->bind(lib.read_data_block, "archive_read_data_block");
  archive->bind(lib.read_data_skip, "archive_read_data_skip");
  archive->bind(lib.read_free, "archive_read_free");
  archive->bind(lib.write_disk_new, "archive_write_disk_new");
  archive->bind(lib.write_disk_set_options, "archive_write_disk_set_options");
  archive->bind(lib.write_header, "archive_write_header");
  archive->bind(lib.write_data_block, "archive_write_data_block");
  archive->bind(lib.write_finish_entry, "archive_write_finish_entry");
  archive->bind(lib.write_close, "archive_write_close");
  archive->bind(lib.write_free, "archive_write_free");
  archive->bind(lib.error_string, "archive_error_string");
  archive->bind(lib.entry_filetype, "archive_entry_filetype");
  archive->bind(lib.entry_size_is_set, "archive_entry_size_is_set");
  archive->bind(lib.entry_size, "archive_entry_size");
  archive->bind(lib.entry_pathname, "archive_entry_pathname");
  archive->bind(lib.entry_set_pathname, "archive_entry_set_pathname");
  archive->bind(lib.entry_hardlink, "archive_entry_hardlink");
  archive->bind(lib.entry_set_hardlink, "archive_entry_set_hardlink");
  archive->bind(lib.entry_symlink, "archive_entry_symlink");
  archive->bind(lib.entry_perm, "archive_entry_perm");
  archive->bind(lib.entry_set_perm, "archive_entry_set_perm");
  if (const Status& bound = archive->bound(); !bound) return R::failure(bound.error());
  return lib;
}

template <typename T>
Result<const T*> opened(const Result<T>& library, const char* name) {
  if (!library) return Result<const T*>::failure(std::string(name) + " could not be opened: " + library.error());
  return &library.value();
}

}  // namespace

Result<const SodiumLibrary*> sodium_library() {
  // A failure is kept as well, so later calls return the same error without trying to open the
  // library again.
  static const Result<SodiumLibrary> library = open_sodium();
  return opened(library, "libsodium");
}

Result<const ArchiveLibrary*> archive_library() {
  static const Result<ArchiveLibrary> library = open_archive_library();
  return opened(library, "libarchive");
}

}  // namespace tovaren::updates
