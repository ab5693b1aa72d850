// Real picture files for the imaging tests, made and read back by code other than the library under
// test: PNG files put together with zlib (gray, RGB, RGB with alpha), JPEG files by cjpeg, and the size
// and kind of a JPEG as djpeg decodes it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "CommandOutput.h"

namespace tarvo::test {

// Writes a width x height PNG to the POSIX path: "gray" (8-bit gray), "rgb" (24-bit) or "rgba" (with
// an alpha channel), a gradient so that no two rows are alike. The file is put together here from its
// chunks with zlib (the programs using this link it). False when it could not be written.
inline bool MakePng(const std::string& path, int width, int height, const std::string& kind) {
  const int channels = kind == "gray" ? 1 : kind == "rgb" ? 3 : 4;
  const unsigned char colour = kind == "gray" ? 0 : kind == "rgb" ? 2 : 6;
  // Each row: a filter byte (none), then the pixels; the first band runs along x, the second along y.
  const size_t rowBytes = 1 + static_cast<size_t>(width) * channels;
  std::string row(rowBytes, '\0');
  for (int x = 0; x < width; ++x) {
    char* pixel = &row[1 + static_cast<size_t>(x) * channels];
    pixel[0] = static_cast<char>(x * 255 / (width > 1 ? width - 1 : 1));
    if (channels > 2) pixel[2] = static_cast<char>(128);
    if (channels > 3) pixel[3] = static_cast<char>(200);
  }
  std::string rows(rowBytes * height, '\0');
  for (int y = 0; y < height; ++y) {
    char* at = &rows[rowBytes * y];
    std::memcpy(at, row.data(), rowBytes);
    if (channels > 1) {
      const char band = static_cast<char>(y * 255 / (height > 1 ? height - 1 : 1));
      for (int x = 0; x < width; ++x) at[2 + static_cast<size_t>(x) * channels] = band;
    }
  }
  uLongf packedSize = compressBound(rows.size());
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
                rows.size(), 1) != Z_OK)
    return false;
  packed.resize(packedSize);
  auto big = [](uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return std::string(bytes, 4);
  };
  auto chunk = [&big](const char* name, const std::string& data) {
    const std::string body = std::string(name, 4) + data;
    return big(static_cast<uint32_t>(data.size())) + body +
           big(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  const std::string header = big(width) + big(height) + std::string({8, static_cast<char>(colour), 0, 0, 0});
  std::ofstream out(path, std::ios::binary);
  out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", header) << chunk("IDAT", packed)
      << chunk("IEND", std::string());
  return static_cast<bool>(out.flush());
}

// Writes a width x height JPEG (gray or colour) through cjpeg; false when it failed.
inline bool MakeJpeg(const std::string& path, int width, int height, bool gray) {
  const std::string pnm = path + ".pnm";
  std::string pixels;
  pixels.reserve(static_cast<size_t>(width) * height * (gray ? 1 : 3));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      pixels.push_back(static_cast<char>(x * 255 / (width > 1 ? width - 1 : 1)));
      if (!gray) {
        pixels.push_back(static_cast<char>(y * 255 / (height > 1 ? height - 1 : 1)));
        pixels.push_back(static_cast<char>(128));
      }
    }
  std::ofstream(pnm, std::ios::binary) << (gray ? "P5\n" : "P6\n") << width << " " << height << "\n255\n" << pixels;
  CommandOutput((gray ? "cjpeg -grayscale '" : "cjpeg '") + pnm + "' > '" + path + "'");
  std::remove(pnm.c_str());
  std::ifstream in(path, std::ios::binary);
  return in.get() == 0xFF && in.get() == 0xD8;
}

// What djpeg makes of the JPEG at the POSIX path: "gray 800x400" (P5) or "rgb 800x400" (P6), or
// "<not a JPEG>".
inline std::string DecodedJpeg(const std::string& path) {
  const std::string header = CommandOutput("djpeg -pnm '" + path + "' 2>/dev/null | head -c 32");
  char kind[3] = {};
  int width = 0, height = 0;
  if (std::sscanf(header.c_str(), "%2s %d %d", kind, &width, &height) != 3) return "<not a JPEG>";
  const std::string name = std::string(kind) == "P5" ? "gray" : std::string(kind) == "P6" ? "rgb" : kind;
  return name + " " + std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace tarvo::test
