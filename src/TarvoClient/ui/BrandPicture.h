// The brand's pictures for the interface. CBrandPicture is the picture holder the brand loader fills with a logo or an asset (a JPEG or other
// picture file, or a bitmap resource of the brand module): a bitmap for the dialogs to paint.
#pragma once

#include "config/BrandPictureTarget.h"
#include "win_window.h"

class CBrandPicture : public IBrandPictureTarget {
 public:
  CBrandPicture() = default;
  ~CBrandPicture() override;
  CBrandPicture(const CBrandPicture&) = delete;
  CBrandPicture& operator=(const CBrandPicture&) = delete;

  void DeletePicture() override;
  bool LoadFromFile(const std::wstring& path) override;
  bool AttachBitmapResource(HMODULE module, int id) override;

  // The bitmap, null when empty; still owned by the holder.
  HBITMAP GetBitmap() const { return m_bitmap; }
  // Hands the bitmap to the caller, who deletes it; the holder is empty afterwards.
  HBITMAP Detach();

 private:
  HBITMAP m_bitmap = nullptr;
};

// The brand module's icon of the brand's icon number; null when the brand has none (the tray shows only
// the brand's icons). Caller destroys it.
HICON LoadBrandIcon(int number);
// The same, or the program's own icon of that number (1 to 9) when the brand has none: a window's icon
// and the progress window's tab images. Caller destroys it.
HICON LoadAgentIcon(int number);
