// Writes a packed site table out as sources of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "perfect_hash.h"

namespace tovaren::sitepack {

struct PackedFile {
  std::string key;
  std::string body;  // brotli stream
};

struct PackedSite {
  std::vector<PackedFile> files;           // sorted by key
  PerfectHashIndex index;                  // slot_of_key follows `files`
  std::vector<std::string> script_hashes;  // sorted by text
};

struct EmitNames {
  std::string name;       // the table's target name; "<name>.h" declares the function
  std::string function;   // possibly qualified: "a::b::f"
  std::filesystem::path output_dir;
};

struct EmittedFiles {
  std::filesystem::path data_source;  // constant arrays and the table object
  std::filesystem::path blob_source;  // assembler file that embeds the blob
  std::filesystem::path blob;         // every body, back to back
};

EmittedFiles emitted_files(const EmitNames& names);

// Throws std::runtime_error when a file cannot be written or the site does
// not fit the table's 32-bit offsets.
void emit_table(const PackedSite& site, const EmitNames& names);

// A depfile in the form Ninja reads: `target` depends on every path given.
void write_depfile(const std::filesystem::path& depfile, const std::filesystem::path& target,
                   const std::vector<std::filesystem::path>& inputs);

}  // namespace tovaren::sitepack
