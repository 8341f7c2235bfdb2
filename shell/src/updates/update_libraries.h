// The updater's two libraries, opened the first time an update needs them
// (see SharedLibrary): libsodium checks the release signature, libarchive
// unpacks the bundle. Each is opened once, from any thread; a caller that
// comes while another opens it waits for that, and every later call gets the
// same answer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include "common/result.h"

namespace tovaren::updates {

// The calls that the updater makes, typed as the libraries' headers declare them.
struct SodiumLibrary {
  decltype(&::sodium_base642bin) base642bin = nullptr;
  decltype(&::crypto_generichash) generichash = nullptr;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached = nullptr;
};

// Also runs sodium_init, which the calls above need first.
Result<const SodiumLibrary*> sodium_library();

struct ArchiveLibrary {
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
  decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&::archive_read_open_memory) read_open_memory = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data_block) read_data_block = nullptr;
  decltype(&::archive_read_data_skip) read_data_skip = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_write_disk_new) write_disk_new = nullptr;
  decltype(&::archive_write_disk_set_options) write_disk_set_options = nullptr;
  decltype(&::archive_write_header) write_header = nullptr;
  decltype(&::archive_write_data_block) write_data_block = nullptr;
  decltype(&::archive_write_finish_entry) write_finish_entry = nullptr;
  decltype(&::archive_write_close) write_close = nullptr;
  decltype(&::archive_write_free) write_free = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&::archive_entry_size) entry_size = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_set_pathname) entry_set_pathname = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&::archive_entry_set_hardlink) entry_set_hardlink = nullptr;
  decltype(&::archive_entry_symlink) entry_symlink = nullptr;
  decltype(&::archive_entry_perm) entry_perm = nullptr;
  decltype(&::archive_entry_set_perm) entry_set_perm = nullptr;
};

Result<const ArchiveLibrary*> archive_library();

}  // namespace tovaren::updates
