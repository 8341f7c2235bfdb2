// Build step: decodes the default window icon into raw RGBA bytes so that the
// program carries no image decoder work at start.
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: icon2rgba <icon.png> <out.cpp> <symbol>\n";
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::cerr << "icon2rgba: " << image.message << "\n";
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  if (image.width != 32 || image.height != 32) {
    png_image_free(&image);
    std::cerr << "icon2rgba: the default icon must be 32 x 32\n";
    return 1;
  }
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::cerr << "icon2rgba: " << image.message << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << "// Generated from " << argv[1] << "; do not edit.\n#include <cstdint>\n"
      << "extern const std::uint8_t " << argv[3] << "[4096];\n"
      << "const std::uint8_t " << argv[3] << "[4096] = {";
  for (std::size_t i = 0; i < pixels.size(); ++i) out << (i % 16 == 0 ? "\n  " : " ") << static_cast<int>(pixels[i]) << ",";
  out << "\n};\n";
  return out ? 0 : 1;
}
