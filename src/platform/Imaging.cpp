// The imaging kit's file calls on libvips. Files are read through libvips sources made from the mapped
// path (never through a file name that libvips would parse for options), scaled with libvips's
// thumbnail operation (which shrinks JPEG and WebP files while loading them, so large pictures are
// never decoded whole), and written through a target on a new file beside the destination.
// The layer's names first: glib keeps the TRUE and FALSE it finds defined.
#include "PathsInternal.h"
#include "win_imaging.h"

#include <vips/vips.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Starts libvips once for the process: no operation cache (a file changed on disk must be read again)
// and none of the loaders it marks untrusted. False when it cannot start.
bool StartLibrary() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if (VIPS_INIT("Harrowmere") != 0) {
      vips_error_clear();
      return;
    }
    vips_cache_set_max(0);
    vips_block_untrusted_set(TRUE);
    started = true;
  });
  return started;
}

// Releases a libvips object at the end of its scope.
template <class T>
struct Ref {
  T* object = nullptr;
  ~Ref() {
    if (object) g_object_unref(object);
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

// The file's header; SUCCESS with format FILE_UNKNOWN when no loader reads it.
int ReadHeader(const std::string& posix, int& format, int& width, int& height, int& bands, bool& gray) {
  format = FILE_UNKNOWN;
  Ref<VipsSource> source{vips_source_new_from_file(posix.c_str())};
  if (!source.object) return ERROR_FILE_READ;
  const char* loader = vips_foreign_find_load_source(source.object);
  if (!loader) return SUCCESS;
  Ref<VipsImage> image{vips_image_new_from_source(source.object, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr)};
  if (!image.object) return ERROR_FILE_FORMAT;
  format = FormatOf(loader);
  width = vips_image_get_width(image.object);
  height = vips_image_get_height(image.object);
  bands = vips_image_get_bands(image.object);
  const VipsInterpretation interpretation = vips_image_get_interpretation(image.object);
  gray = interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16 ||
         (bands <= 2 && interpretation != VIPS_INTERPRETATION_MULTIBAND);
  return SUCCESS;
}

// The picture scaled to exactly width x height, flattened, in the colour space and depth asked for.
int MakePicture(const std::string& posix, int width, int height, bool gray, Ref<VipsImage>& picture) {
  Ref<VipsSource> source{vips_source_new_from_file(posix.c_str())};
  if (!source.object) return ERROR_FILE_READ;
  Ref<VipsImage> scaled, flat, coloured;
  if (vips_thumbnail_source(source.object, scaled.out(), width, "height", height, "size", VIPS_SIZE_FORCE,
                            "no_rotate", TRUE, nullptr) != 0)
    return ERROR_FILE_FORMAT;
  VipsImage* step = scaled.object;
  if (vips_image_hasalpha(step)) {
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    const int failed = vips_flatten(step, flat.out(), "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (failed) return ERROR_FILE_FORMAT;
    step = flat.object;
  }
  if (vips_colourspace(step, coloured.out(), gray ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr) != 0)
    return ERROR_FILE_FORMAT;
  step = coloured.object;
  if (vips_image_get_format(step) != VIPS_FORMAT_UCHAR) {
    if (vips_cast(step, picture.out(), VIPS_FORMAT_UCHAR, nullptr) != 0) return ERROR_FILE_FORMAT;
  } else {
    picture.object = step;
    g_object_ref(step);
  }
  if (vips_image_get_width(picture.object) != width || vips_image_get_height(picture.object) != height ||
      vips_image_get_bands(picture.object) != (gray ? 1 : 3))
    return ERROR_FILE_FORMAT;
  return SUCCESS;
}

// Writes the JPEG to a new file beside the destination and renames it over the destination.
int WriteJpeg(VipsImage* picture, const std::string& destination, int quality) {
  std::string temporary = destination + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) return ERROR_FILE_WRITE;
  int result = SUCCESS;
  {
    Ref<VipsTarget> target{vips_target_new_to_descriptor(descriptor)};
    if (!target.object || vips_jpegsave_target(picture, target.object, "Q", quality, "strip", TRUE, nullptr) != 0)
      result = ERROR_FILE_WRITE;
  }
  if (::close(descriptor) != 0) result = ERROR_FILE_WRITE;
  if (result == SUCCESS && ::rename(temporary.c_str(), destination.c_str()) != 0) result = ERROR_FILE_WRITE;
  if (result != SUCCESS) ::unlink(temporary.c_str());
  return result;
}

}  // namespace
}  // namespace platform

using namespace platform;

int L_FileInfo(LPCWSTR file, FILEINFO* info, UINT structSize, UINT, void*) {
  if (!info || structSize != sizeof(FILEINFO) || info->uStructSize != sizeof(FILEINFO)) return ERROR_INV_PARAMETER;
  std::string posix;
  int result = SourceFile(file, posix);
  if (result != SUCCESS) return result;
  if (!StartLibrary()) return ERROR_NO_MEMORY;
  int format = FILE_UNKNOWN, width = 0, height = 0, bands = 0;
  bool gray = false;
  result = ReadHeader(posix, format, width, height, bands, gray);
  vips_error_clear();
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
    if (result == SUCCESS) result = WriteJpeg(picture.object, posixDestination, quality);
  }
  vips_error_clear();
  return result;
}
