/*
 * Loads a picture from a file or a module resource into one owned bitmap handle, and finds icons
 * by the brand's number. Either load first deletes the bitmap held before, so a failed load leaves
 * the holder empty.
 */
#include "ui/BrandPicture.h"

#include <vector>

#include "config/BrandLoader.h"
#include "pictures/ProgramPictures.h"
#include "win_file.h"
#include "win_handle.h"
#include "win_resource.h"

CBrandPicture::~CBrandPicture() { DeletePicture(); }

void CBrandPicture::DeletePicture() {
  if (m_bitmap) DeleteObject(m_bitmap);
  m_bitmap = nullptr;
}

bool CBrandPicture::LoadFromFile(const std::wstring& path) {
  DeletePicture();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> bytes;
  BYTE chunk[65536];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.insert(bytes.end(), chunk, chunk + read);
  CloseHandle(file);
  m_bitmap = platform::ui::CreateBitmapFromImageData(bytes.data(), bytes.size());
  return m_bitmap != nullptr;
}

bool CBrandPicture::AttachBitmapResource(HMODULE module, int id) {
  DeletePicture();
  m_bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(id));
  return m_bitmap != nullptr;
}

HBITMAP CBrandPicture::Detach() {
  HBITMAP bitmap = m_bitmap;
  m_bitmap = nullptr;
  return bitmap;
}

HICON LoadBrandIcon(int number) {
  // Id 0 stands for no icon, both without a brand and when the brand has none for the number.
  int id = Brand() ? Brand()->GetIconId(number) : 0;
  return id ? LoadIconW(Brand()->GetBrandModule(), MAKEINTRESOURCEW(id)) : nullptr;
}

HICON LoadAgentIcon(int number) {
  if (HICON icon = LoadBrandIcon(number)) return icon;
  // Reached without a brand icon; the program's pictures are registered before LoadIconW looks the
  // number up.
  program_pictures::Register();
  return number >= 1 && number <= 9 ? LoadIconW(nullptr, MAKEINTRESOURCEW(number)) : nullptr;
}
