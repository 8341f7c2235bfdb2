// sitepack: packs every file of a site root into the program's site table.
//
//   sitepack --root DIR --output-dir DIR --name NAME --function FN --depfile FILE
//            [--quality Q] [--jobs N]
//   sitepack fingerprint --root DIR --stamp FILE
//
// Writes NAME_data.cpp (keys, index, script hashes, the table object),
// NAME_bodies.S and NAME.bodies (the compressed bodies as one blob), and a
// depfile naming every file and folder read, so that the table is made again
// exactly when the site changes.
//
// The fingerprint form runs on every build, after whatever stages the root:
// it rewrites its stamp only when a file or folder of the root changed, which
// makes the packing run in the same build even when the changed files were
// written by an earlier step of it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "emit.h"
#include "fingerprint.h"
#include "perfect_hash.h"
#include "script_hash.h"
#include "site_files.h"

namespace fs = std::filesystem;
using namespace tovaren::sitepack;

namespace {

// Measured on 11 MB of scripts, styles and notes (939 files): quality 8
// packs them to 28.3 % in about 2 s on one core (0.9 s on four); 9 gains
// under 1 % for four times the time, 11 gains 3 % for twenty-five times.
constexpr int kDefaultQuality = 8;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  const std::streamoff size = in.tellg();
  if (size < 0) throw std::runtime_error("cannot read " + path.string());
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(bytes.data(), size);
  if (in.gcount() != size) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

struct Options {
  bool fingerprint = false;
  fs::path root, output_dir, depfile, stamp;
  std::string name, function;
  int quality = kDefaultQuality;
  unsigned jobs = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  std::map<std::string, std::string> values;
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "fingerprint") {
    o.fingerprint = true;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag.rfind("--", 0) != 0 || i + 1 >= argc) throw std::runtime_error("bad argument: " + flag);
    values[flag.substr(2)] = argv[++i];
  }
  auto need = [&](const char* k) {
    auto it = values.find(k);
    if (it == values.end() || it->second.empty()) throw std::runtime_error(std::string("missing --") + k);
    return it->second;
  };
  o.root = need("root");
  if (o.fingerprint) {
    o.stamp = need("stamp");
    return o;
  }
  o.output_dir = need("output-dir");
  o.name = need("name");
  o.function = need("function");
  o.depfile = need("depfile");
  if (values.count("quality")) o.quality = std::stoi(values["quality"]);
  if (values.count("jobs")) o.jobs = static_cast<unsigned>(std::stoul(values["jobs"]));
  if (o.quality < 0 || o.quality > 11) throw std::runtime_error("--quality must be 0 to 11");
  return o;
}

PackedSite pack(const SiteListing& listing, const Options& options) {
  PackedSite site;
  site.files.resize(listing.files.size());
  std::vector<std::string> hashes(listing.files.size());

  // Files are independent: compress them on a few threads.
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  auto work = [&] {
    for (std::size_t i = next++; i < listing.files.size() && !failed; i = next++) {
      try {
        const SiteFile& file = listing.files[i];
        const std::string bytes = read_file(file.path);
        site.files[i] = {file.key, compress_file(bytes, options.quality)};
        if (is_script_key(file.key)) hashes[i] = script_hash(bytes);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  unsigned jobs = options.jobs ? options.jobs : std::min(4U, std::max(1U, std::thread::hardware_concurrency()));
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(1, listing.files.size())));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);

  for (auto& h : hashes) {
    if (!h.empty()) site.script_hashes.push_back(std::move(h));
  }
  std::sort(site.script_hashes.begin(), site.script_hashes.end());

  std::vector<std::string> keys;
  keys.reserve(site.files.size());
  for (const auto& f : site.files) keys.push_back(f.key);
  site.index = build_perfect_hash(keys);
  return site;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse(argc, argv);
    if (options.fingerprint) {
      update_stamp(options.stamp, site_fingerprint(options.root));
      return EXIT_SUCCESS;
    }
    const SiteListing listing = list_site_files(options.root);
    const PackedSite site = pack(listing, options);
    fs::create_directories(options.output_dir);
    const EmitNames names{options.name, options.function, options.output_dir};
    emit_table(site, names);

    std::vector<fs::path> inputs = listing.folders;
    for (const auto& f : listing.files) inputs.push_back(f.path);
    write_depfile(options.depfile, emitted_files(names).data_source, inputs);
    return EXIT_SUCCESS;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sitepack: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
