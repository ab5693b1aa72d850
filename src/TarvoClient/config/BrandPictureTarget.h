// IBrandPictureTarget is a picture holder of the user interface that the brand loader fills with a logo
// (CBrandLoader::LoadLogo): a bitmap together with the device context it is made for. The user-interface
// layer implements it on its picture-file loader; the brand loader only decides which picture goes in.
#pragma once

#include <string>

#include "win_types.h"

class IBrandPictureTarget {
 public:
  virtual ~IBrandPictureTarget() = default;
  // Drops the current picture; the holder is empty afterwards.
  virtual void DeletePicture() = 0;
  // Loads a picture file (JPEG among others) into the holder. False, leaving it empty, when the file is
  // missing or holds no picture the loader reads.
  virtual bool LoadFromFile(const std::wstring& path) = 0;
  // Attaches the module's bitmap resource with this id. False when the module has none of that id.
  virtual bool AttachBitmapResource(HMODULE module, int id) = 0;
};
