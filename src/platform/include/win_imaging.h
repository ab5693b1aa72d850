// Stands in for the imaging kit's file calls, over libvips: the information of a picture file and its
// conversion to a JPEG file of an exact size.
//
//   FILEINFO info = {};
//   info.uStructSize = sizeof info;
//   if (L_FileInfo(path, &info, sizeof info, 0, nullptr) != SUCCESS || info.Format == FILE_UNKNOWN) ...
//   int result = L_FileConvert(path, jpeg, FILE_JFIF, 800, 400, info.Order == ORDER_GRAY ? 8 : 24, 100,
//                              nullptr, nullptr, nullptr);
//
// Results are SUCCESS (1) or one of the negative error codes below. Paths are Windows paths (the
// extended "\\?\" forms too). A file name is only ever a file name: no loader or saver options are
// read from it. Only the common picture formats are read (libvips's loaders that it marks untrusted,
// such as those through outside toolkits, are blocked; Windows bitmaps and icons, found by their
// content, are read with Qt's own readers, up to 50 million pixels), and no result is cached: a file
// changed on disk is read again. Safe on any thread.
#pragma once

#include "win_types.h"

constexpr int SUCCESS = 1;
constexpr int ERROR_NO_MEMORY = -1;
constexpr int ERROR_FILE_WRITE = -5;
constexpr int ERROR_FILE_READ = -7;
constexpr int ERROR_INV_FILENAME = -8;
constexpr int ERROR_FILE_FORMAT = -9;
constexpr int ERROR_FILENOTFOUND = -10;
constexpr int ERROR_INV_PARAMETER = -13;
// Every error code the calls below return.
constexpr int kImagingErrorCodes[] = {ERROR_NO_MEMORY,    ERROR_FILE_WRITE,   ERROR_FILE_READ,    ERROR_INV_FILENAME,
                                      ERROR_FILE_FORMAT,  ERROR_FILENOTFOUND, ERROR_INV_PARAMETER};

// File formats. FILE_UNKNOWN: no loader reads the file.
constexpr int FILE_UNKNOWN = 0;
constexpr int FILE_JFIF = 10;
constexpr int FILE_PNG = 75;
constexpr int FILE_GIF = 15;
constexpr int FILE_TIF = 3;
constexpr int FILE_BMP = 6;
constexpr int FILE_WEBP = 302;
constexpr int FILE_OTHER = 1000;  // another format the library reads (HEIF, SVG, PNM, ...)

// Colour orders.
constexpr int ORDER_RGB = 0;
constexpr int ORDER_BGR = 1;
constexpr int ORDER_GRAY = 2;

struct FILEINFO {
  UINT uStructSize;  // sizeof(FILEINFO), set by the caller
  int Format;        // FILE_*
  int Width;
  int Height;
  int BitsPerPixel;  // bits of all bands of one pixel (8 for gray, 24 for RGB, 32 with alpha)
  int Order;         // ORDER_GRAY for one gray band (with or without alpha), else ORDER_BGR
};

// The picture's format, size, depth and colour order. structSize and info->uStructSize must be
// sizeof(FILEINFO) (else ERROR_INV_PARAMETER); flags and loadOptions are not used. A file that exists
// but that no loader reads gives SUCCESS with Format FILE_UNKNOWN; a missing file ERROR_FILENOTFOUND, a
// path that names no file ERROR_INV_FILENAME, a known format whose header cannot be read ERROR_FILE_FORMAT.
int L_FileInfo(LPCWSTR file, FILEINFO* info, UINT structSize, UINT flags, void* loadOptions);

// Writes the picture as a JPEG (format must be FILE_JFIF) of width x height pixels (0: the picture's own
// width or height), 8-bit gray (bitsPerPixel 8) or 24-bit colour (24), transparency flattened onto
// white. qualityFactor is the kit's JPEG factor from 2 (best) to 255 (smallest), mapped linearly onto
// the library's quality 100 to 1. The destination is replaced only by a whole JPEG: it is written
// beside it under a new name (0600) and renamed over it, in its folder as reached from the drive's root
// without following a link (a link on the way, or at the new name, gives ERROR_FILE_WRITE and nothing
// is written through it); after a failure it is as it was. loadOptions, saveOptions and info are not
// used. Errors as L_FileInfo, ERROR_INV_PARAMETER for a format, size, depth or factor outside those,
// ERROR_FILE_WRITE when the JPEG cannot be written.
int L_FileConvert(LPCWSTR source, LPCWSTR destination, int format, int width, int height, int bitsPerPixel,
                  int qualityFactor, void* loadOptions, void* saveOptions, FILEINFO* info);
