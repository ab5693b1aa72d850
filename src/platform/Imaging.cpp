// The imaging kit's file calls on libvips. Files are read through libvips sources made from the mapped
// path (never through a file name that libvips would parse for options), scaled with libvips's
// thumbnail operation (which shrinks JPEG and WebP files while loading them, so large pictures are
// never decoded whole), and written through a target on a new file beside the destination.
// libvips is not linked: it and the sixty-odd libraries it needs are opened at the first picture call
// (by its run-time name, TARVO_VIPS_LIBRARY), so a program that links the imaging kit but converts no
// picture does not load them at every start.
// The layer's names first: glib keeps the TRUE and FALSE it finds defined.
#include "FilesInternal.h"
#include "PathsInternal.h"
#include "win_imaging.h"

#include <vips/vips.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The libvips (and GObject) functions this file calls, resolved from the library opened at the first use.
struct VipsFunctions {
  decltype(&vips_version) version;
  decltype(&vips_init) init;
  decltype(&vips_error_clear) errorClear;
  decltype(&vips_cache_set_max) cacheSetMax;
  decltype(&vips_block_untrusted_set) blockUntrustedSet;
  decltype(&g_object_ref) objectRef;
  decltype(&g_object_unref) objectUnref;
  decltype(&vips_source_new_from_file) sourceNewFromFile;
  decltype(&vips_foreign_find_load_source) foreignFindLoadSource;
  decltype(&vips_image_new_from_source) imageNewFromSource;
  decltype(&vips_image_get_width) imageGetWidth;
  decltype(&vips_image_get_height) imageGetHeight;
  decltype(&vips_image_get_bands) imageGetBands;
  decltype(&vips_image_get_format) imageGetFormat;
  decltype(&vips_image_get_interpretation) imageGetInterpretation;
  decltype(&vips_image_hasalpha) imageHasAlpha;
  decltype(&vips_thumbnail_source) thumbnailSource;
  decltype(&vips_thumbnail_image) thumbnailImage;
  decltype(&vips_image_new_from_memory_copy) imageNewFromMemoryCopy;
  decltype(&vips_copy) copy;
  decltype(&vips_array_double_newv) arrayDoubleNewv;
  decltype(&vips_area_unref) areaUnref;
  decltype(&vips_flatten) flatten;
  decltype(&vips_colourspace) colourspace;
  decltype(&vips_cast) cast;
  decltype(&vips_target_new_to_descriptor) targetNewToDescriptor;
  decltype(&vips_jpegsave_target) jpegsaveTarget;
};

// Set once by StartLibrary, before any other function of this file uses it.
VipsFunctions vips;

// Opens libvips and resolves every function of VipsFunctions; false when it is not installed or lacks
// one of them (then nothing of it is called).
bool ResolveLibrary() {
  void* library = dlopen(TARVO_VIPS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  bool complete = true;
  auto resolve = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    if (!function) complete = false;
  };
  resolve(vips.version, "vips_version");
  resolve(vips.init, "vips_init");
  resolve(vips.errorClear, "vips_error_clear");
  resolve(vips.cacheSetMax, "vips_cache_set_max");
  resolve(vips.blockUntrustedSet, "vips_block_untrusted_set");
  resolve(vips.objectRef, "g_object_ref");
  resolve(vips.objectUnref, "g_object_unref");
  resolve(vips.sourceNewFromFile, "vips_source_new_from_file");
  resolve(vips.foreignFindLoadSource, "vips_foreign_find_load_source");
  resolve(vips.imageNewFromSource, "vips_image_new_from_source");
  resolve(vips.imageGetWidth, "vips_image_get_width");
  resolve(vips.imageGetHeight, "vips_image_get_height");
  resolve(vips.imageGetBands, "vips_image_get_bands");
  resolve(vips.imageGetFormat, "vips_image_get_format");
  resolve(vips.imageGetInterpretation, "vips_image_get_interpretation");
  resolve(vips.imageHasAlpha, "vips_image_hasalpha");
  resolve(vips.thumbnailSource, "vips_thumbnail_source");
  resolve(vips.thumbnailImage, "vips_thumbnail_image");
  resolve(vips.imageNewFromMemoryCopy, "vips_image_new_from_memory_copy");
  resolve(vips.copy, "vips_copy");
  resolve(vips.arrayDoubleNewv, "vips_array_double_newv");
  resolve(vips.areaUnref, "vips_area_unref");
  resolve(vips.flatten, "vips_flatten");
  resolve(vips.colourspace, "vips_colourspace");
  resolve(vips.cast, "vips_cast");
  resolve(vips.targetNewToDescriptor, "vips_target_new_to_descriptor");
  resolve(vips.jpegsaveTarget, "vips_jpegsave_target");
  return complete;
}

// Opens and starts libvips once for the process: no operation cache (a file changed on disk must be
// read again) and none of the loaders it marks untrusted. False when it cannot be opened or started,
// or is of another interface version than the headers this file was built with.
bool StartLibrary() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if (!ResolveLibrary()) return;
    if (vips.version(3) - vips.version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) return;
    if (vips.init("Harrowmere") != 0) {
      vips.errorClear();
      return;
    }
    vips.cacheSetMax(0);
    vips.blockUntrustedSet(TRUE);
    started = true;
  });
  return started;
}

// Releases a libvips object at the end of its scope.
template <class T>
struct Ref {
  T* object = nullptr;
  ~Ref() {
    if (object) vips.objectUnref(object);
  }
  T** out() { return &object; }
};

// The source file's POSIX path, checked: ERROR_FILENOTFOUND when nothing is there, ERROR_INV_FILENAME
// when the path cannot be mapped or names no file; else SUCCESS.
int SourceFile(LPCWSTR file, std::string& posix) {
  if (!file || !file[0] || !ToPosixPath(file, posix)) return ERROR_INV_FILENAME;
  struct stat st;
  if (::stat(posix.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_FILENOTFOUND : ERROR_FILE_READ;
  return S_ISREG(st.st_mode) ? SUCCESS : ERROR_INV_FILENAME;
}

int FormatOf(const char* loader) {
  const std::string name = loader;
  if (name.find("Jpeg") != std::string::npos) return FILE_JFIF;
  if (name.find("Png") != std::string::npos) return FILE_PNG;
  if (name.find("Gif") != std::string::npos) return FILE_GIF;
  if (name.find("Tiff") != std::string::npos) return FILE_TIF;
  if (name.find("Webp") != std::string::npos) return FILE_WEBP;
  return FILE_OTHER;
}

// Pictures that libvips reads only through an outside toolkit (which stays blocked) are read with the
// toolkit's own bitmap readers instead, chosen by the file's content, never by its name; a picture of
// more than kMaxForeignPixels pixels is refused before it is decoded, and no decode may take more than
// kMaxForeignMegabytes.
constexpr int64_t kMaxForeignPixels = 50'000'000;
constexpr int kMaxForeignMegabytes = 256;

// The reader's format of the file when it is one of those read here ("bmp", "ico"); empty otherwise.
QByteArray ForeignFormat(QFile& file) {
  const QByteArray format = QImageReader::imageFormat(&file).toLower();
  file.seek(0);
  return format == "bmp" || format == "ico" ? format : QByteArray();
}

// The header of such a picture: SUCCESS with format FILE_UNKNOWN when it is none of them.
int ReadForeignHeader(const std::string& posix, int& format, int& width, int& height, int& bands, bool& gray) {
  format = FILE_UNKNOWN;
  QFile file(QString::fromStdString(posix));
  if (!file.open(QIODevice::ReadOnly)) return ERROR_FILE_READ;
  const QByteArray kind = ForeignFormat(file);
  if (kind.isEmpty()) return SUCCESS;
  QImageReader reader(&file, kind);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return ERROR_FILE_FORMAT;
  if (static_cast<int64_t>(size.width()) * size.height() > kMaxForeignPixels) return ERROR_NO_MEMORY;
  const QImage::Format pixels = reader.imageFormat();
  format = kind == "bmp" ? FILE_BMP : FILE_OTHER;
  width = size.width();
  height = size.height();
  gray = pixels == QImage::Format_Grayscale8 || pixels == QImage::Format_Grayscale16;
  const bool alpha = QImage::toPixelFormat(pixels).alphaUsage() == QPixelFormat::UsesAlpha;
  bands = (gray ? 1 : 3) + (alpha ? 1 : 0);
  return SUCCESS;
}

// Such a picture decoded whole into a libvips image of four bands (RGBA, sRGB).
int LoadForeignPicture(const std::string& posix, VipsImage** out) {
  QFile file(QString::fromStdString(posix));
  if (!file.open(QIODevice::ReadOnly)) return ERROR_FILE_READ;
  const QByteArray kind = ForeignFormat(file);
  if (kind.isEmpty()) return ERROR_FILE_FORMAT;
  QImageReader reader(&file, kind);
  reader.setAllocationLimit(kMaxForeignMegabytes);
  const QSize size = reader.size();
  if (!size.isValid() || static_cast<int64_t>(size.width()) * size.height() > kMaxForeignPixels) return ERROR_NO_MEMORY;
  QImage picture = reader.read();
  if (picture.isNull()) return ERROR_FILE_FORMAT;
  picture = picture.convertToFormat(QImage::Format_RGBA8888);
  if (picture.isNull()) return ERROR_NO_MEMORY;
  const size_t rowBytes = static_cast<size_t>(picture.width()) * 4;
  std::string bytes;
  bytes.reserve(rowBytes * static_cast<size_t>(picture.height()));
  for (int row = 0; row < picture.height(); ++row)
    bytes.append(reinterpret_cast<const char*>(picture.constScanLine(row)), rowBytes);
  Ref<VipsImage> raw{vips.imageNewFromMemoryCopy(bytes.data(), bytes.size(), picture.width(), picture.height(), 4,
                                                 VIPS_FORMAT_UCHAR)};
  if (!raw.object) return ERROR_NO_MEMORY;
  return vips.copy(raw.object, out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0 ? SUCCESS
                                                                                              : ERROR_NO_MEMORY;
}

// The file's header; SUCCESS with format FILE_UNKNOWN when no loader reads it.
int ReadHeader(const std::string& posix, int& format, int& width, int& height, int& bands, bool& gray) {
  format = FILE_UNKNOWN;
  Ref<VipsSource> source{vips.sourceNewFromFile(posix.c_str())};
  if (!source.object) return ERROR_FILE_READ;
  const char* loader = vips.foreignFindLoadSource(source.object);
  if (!loader) return ReadForeignHeader(posix, format, width, height, bands, gray);
  Ref<VipsImage> image{vips.imageNewFromSource(source.object, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr)};
  if (!image.object) return ERROR_FILE_FORMAT;
  format = FormatOf(loader);
  width = vips.imageGetWidth(image.object);
  height = vips.imageGetHeight(image.object);
  bands = vips.imageGetBands(image.object);
  const VipsInterpretation interpretation = vips.imageGetInterpretation(image.object);
  gray = interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16 ||
         (bands <= 2 && interpretation != VIPS_INTERPRETATION_MULTIBAND);
  return SUCCESS;
}

// The picture scaled to exactly width x height, flattened, in the colour space and depth asked for.
int MakePicture(const std::string& posix, int width, int height, bool gray, Ref<VipsImage>& picture) {
  Ref<VipsSource> source{vips.sourceNewFromFile(posix.c_str())};
  if (!source.object) return ERROR_FILE_READ;
  Ref<VipsImage> foreign, scaled, flat, coloured;
  if (vips.foreignFindLoadSource(source.object)) {
    if (vips.thumbnailSource(source.object, scaled.out(), width, "height", height, "size", VIPS_SIZE_FORCE,
                              "no_rotate", TRUE, nullptr) != 0)
      return ERROR_FILE_FORMAT;
  } else {
    const int loaded = LoadForeignPicture(posix, foreign.out());
    if (loaded != SUCCESS) return loaded;
    if (vips.thumbnailImage(foreign.object, scaled.out(), width, "height", height, "size", VIPS_SIZE_FORCE, nullptr) != 0)
      return ERROR_FILE_FORMAT;
  }
  VipsImage* step = scaled.object;
  if (vips.imageHasAlpha(step)) {
    VipsArrayDouble* white = vips.arrayDoubleNewv(1, 255.0);
    const int failed = vips.flatten(step, flat.out(), "background", white, nullptr);
    vips.areaUnref(VIPS_AREA(white));
    if (failed) return ERROR_FILE_FORMAT;
    step = flat.object;
  }
  if (vips.colourspace(step, coloured.out(), gray ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr) != 0)
    return ERROR_FILE_FORMAT;
  step = coloured.object;
  if (vips.imageGetFormat(step) != VIPS_FORMAT_UCHAR) {
    if (vips.cast(step, picture.out(), VIPS_FORMAT_UCHAR, nullptr) != 0) return ERROR_FILE_FORMAT;
  } else {
    picture.object = step;
    vips.objectRef(step);
  }
  if (vips.imageGetWidth(picture.object) != width || vips.imageGetHeight(picture.object) != height ||
      vips.imageGetBands(picture.object) != (gray ? 1 : 3))
    return ERROR_FILE_FORMAT;
  return SUCCESS;
}

// Writes the JPEG to a new file beside the destination and renames it over the destination, both in the
// destination's folder as reached from its drive's root without following a link (OpenParentBelow): a
// folder on the way that is a link, or is swapped for one meanwhile, gets nothing.
int WriteJpeg(VipsImage* picture, const std::wstring& destination, int quality) {
  ResolvedPath resolved;
  BelowFolder base;
  std::string parent, name;
  if (!ResolveWindowsPath(destination, PathIntent::Open, resolved) || !BelowFolderPosix(nullptr, resolved, base))
    return ERROR_INV_FILENAME;
  const int folder = OpenParentBelow(base, resolved, parent, name);
  if (folder < 0) return ERROR_FILE_WRITE;
  static std::atomic<unsigned> counter{0};
  const std::string temporary = name + "." + std::to_string(getpid()) + "-" + std::to_string(++counter);
  const int descriptor = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int result = descriptor < 0 ? ERROR_FILE_WRITE : SUCCESS;
  if (result == SUCCESS) {
    Ref<VipsTarget> target{vips.targetNewToDescriptor(descriptor)};
    if (!target.object || vips.jpegsaveTarget(picture, target.object, "Q", quality, "strip", TRUE, nullptr) != 0)
      result = ERROR_FILE_WRITE;
  }
  if (descriptor >= 0 && ::close(descriptor) != 0) result = ERROR_FILE_WRITE;
  if (result == SUCCESS && renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) result = ERROR_FILE_WRITE;
  if (result != SUCCESS && descriptor >= 0) unlinkat(folder, temporary.c_str(), 0);
  ::close(folder);
  return result;
}

}  // namespace
}  // namespace platform

using namespace platform;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer: libvips's worker threads keep their thread-local data in blocks that the
// loader allocates when a library opened at run time first touches it. This compiler's leak checker,
// reading such a block at the program's exit, takes some of them for the header layout of an old C
// library and scans a wild address range, and the check ends in a crash ("Tracer caught signal 11")
// instead of a report. Without its interception of those allocations the blocks are still heap blocks
// that the threads' own data reaches, so the leak check keeps seeing everything they hold. An
// ASAN_OPTIONS of the environment still overrides this.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int L_FileInfo(LPCWSTR file, FILEINFO* info, UINT structSize, UINT, void*) {
  if (!info || structSize != sizeof(FILEINFO) || info->uStructSize != sizeof(FILEINFO)) return ERROR_INV_PARAMETER;
  std::string posix;
  int result = SourceFile(file, posix);
  if (result != SUCCESS) return result;
  if (!StartLibrary()) return ERROR_NO_MEMORY;
  int format = FILE_UNKNOWN, width = 0, height = 0, bands = 0;
  bool gray = false;
  result = ReadHeader(posix, format, width, height, bands, gray);
  vips.errorClear();
  if (result != SUCCESS) return result;
  info->Format = format;
  info->Width = width;
  info->Height = height;
  info->BitsPerPixel = format == FILE_UNKNOWN ? 0 : 8 * bands;
  info->Order = gray ? ORDER_GRAY : ORDER_BGR;
  return SUCCESS;
}

int L_FileConvert(LPCWSTR source, LPCWSTR destination, int format, int width, int height, int bitsPerPixel,
                  int qualityFactor, void*, void*, FILEINFO*) {
  if (format != FILE_JFIF || width < 0 || height < 0 || (bitsPerPixel != 8 && bitsPerPixel != 24) ||
      qualityFactor < 2 || qualityFactor > 255)
    return ERROR_INV_PARAMETER;
  std::string posixSource, posixDestination;
  int result = SourceFile(source, posixSource);
  if (result != SUCCESS) return result;
  if (!destination || !destination[0] || !ToPosixPath(destination, posixDestination)) return ERROR_INV_FILENAME;
  const std::wstring destinationPath = destination;
  if (!StartLibrary()) return ERROR_NO_MEMORY;
  int sourceFormat = FILE_UNKNOWN, sourceWidth = 0, sourceHeight = 0, bands = 0;
  bool sourceGray = false;
  result = ReadHeader(posixSource, sourceFormat, sourceWidth, sourceHeight, bands, sourceGray);
  if (result == SUCCESS && sourceFormat == FILE_UNKNOWN) result = ERROR_FILE_FORMAT;
  if (result == SUCCESS) {
    Ref<VipsImage> picture;
    result = MakePicture(posixSource, width ? width : sourceWidth, height ? height : sourceHeight, bitsPerPixel == 8,
                         picture);
    const int quality = static_cast<int>(std::lround(100.0 - (qualityFactor - 2) * 99.0 / 253.0));
    if (result == SUCCESS) result = WriteJpeg(picture.object, destinationPath, quality);
  }
  vips.errorClear();
  return result;
}
