// The system's pictures (win_shellicons.h): the message icons and the shell's image lists of drives,
// folders, computers, the network and shares. A picture is the icon theme's of its freedesktop name
// (the desktop's theme, else Adwaita, as Debian installs it), else a drawing of our own.
#include "win_shellicons.h"

#include <QByteArray>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "WindowsInternal.h"
#include "win_file.h"
#include "win_sysinfo.h"
#include "win_thread.h"

// Answers the shell's questions about pictures and names: which picture a path or special folder
// has, what it is called, and which icon or image list shows it. SHGetFileInfoW settles on a
// Picture value first, through DescribePath for a path or SpecialFolderPicture for an item list,
// and that value then serves both as index and as key for drawing. Render turns it into an image
// from the icon theme, or else from the SVG text built here. The theme choice, the image lists and
// the user's folder paths are kept in function statics between calls.
struct _ITEMIDLIST {
  int folder;
};

namespace platform::ui {
namespace {

// The pictures, in the order of the system image lists.
enum Picture {
  // The values are indices too: SystemImageList adds the pictures in this order and SHGetFileInfoW
  // hands the value out as iIcon. A new picture has to go before kPictureCount, which is the
  // number of pictures and also the answer for "no such folder".
  kFile,
  kFolder,
  kDriveFixed,
  kDriveRemovable,
  kDriveOptical,
  kDriveRemote,
  kComputer,
  kNetwork,
  kServer,
  kShare,
  kDesktop,
  kDocuments,
  kPictures,
  kMusic,
  kVideos,
  kInformation,
  kWarning,
  kError,
  kQuestion,
  kApplication,
  kPictureCount
};

// Drawings on a 32 x 32 grid, scaled to the size asked for.
const char kFolderShape[] =
    "<path d='M2 7.5h10l3 3h15v17H2z' fill='#e9b949' stroke='#9a7420' stroke-linejoin='round'/>"
    "<path d='M2 12.5h28v15H2z' fill='#f5cd62' stroke='#9a7420' stroke-linejoin='round'/>";
// A small sign on a folder's lower right, in a colour.
std::string Sign(const char* colour, const char* path) {
  // The disc has its centre at (24, 23) and radius 6, so a sign's path has to stay within x 18 to
  // 30 and y 17 to 29.
  return std::string("<circle cx='24' cy='23' r='6' fill='") + colour + "' stroke='#fff' stroke-width='1.2'/><path d='" +
         path + "' fill='none' stroke='#fff' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'/>";
}
const char kScreen[] =
    "<rect x='3' y='4' width='26' height='18' rx='1.5' fill='#d8e4f4' stroke='#39424e' stroke-width='1.5'/>"
    "<rect x='6' y='7' width='20' height='12' fill='#5b8fd6'/><path d='M16 22v4M10 27.5h12' stroke='#39424e' stroke-width='2'/>";
// A round sign with a symbol for the message icons.
std::string Round(const char* colour, const std::string& symbol) {
  // The symbol is finished SVG markup, not bare path data as for Sign, and comes after the disc
  // because later elements paint over earlier ones.
  return std::string("<circle cx='16' cy='16' r='14' fill='") + colour + "' stroke='#fff' stroke-width='1.5'/>" + symbol;
}

std::string Drawing(Picture picture) {
  std::string body;
  switch (picture) {
    case kFile:
      body = "<path d='M7 2.5h12l6 6v21H7z' fill='#fff' stroke='#6b7380' stroke-linejoin='round'/>"
             "<path d='M19 2.5v6h6' fill='#e4e7ec' stroke='#6b7380' stroke-linejoin='round'/>"
             "<path d='M10.5 14h11M10.5 18h11M10.5 22h8' stroke='#9aa1ab' stroke-width='1.5'/>";
      break;
    case kFolder: body = kFolderShape; break;
    case kDriveFixed:
    case kDriveRemote:
      body = "<rect x='2.5' y='10.5' width='27' height='12' rx='2' fill='#c9ced6' stroke='#5d6570'/>"
             "<path d='M4 19h24' stroke='#9aa1ab'/><circle cx='25' cy='15' r='1.8' fill='#2e9e44'/>";
      // A remote drive is the fixed drive's body with a cable and a base line added below.
      if (picture == kDriveRemote)
        body += "<path d='M16 22.5v5M8 29.5h16' stroke='#39424e' stroke-width='2'/>";
      break;
    case kDriveRemovable:
      body = "<rect x='9.5' y='4.5' width='13' height='23' rx='2' fill='#c9ced6' stroke='#5d6570'/>"
             "<rect x='12' y='1.5' width='8' height='4' fill='#9aa1ab' stroke='#5d6570'/><circle cx='16' cy='22' r='1.8' fill='#2e9e44'/>";
      break;
    case kDriveOptical:
      body = "<circle cx='16' cy='16' r='13.5' fill='#dfe3e9' stroke='#6b7380'/><circle cx='16' cy='16' r='4' fill='#fff' stroke='#6b7380'/>"
             "<path d='M8 10a10 10 0 0 1 6-3.5' stroke='#fff' stroke-width='2' fill='none' stroke-linecap='round'/>";
      break;
    case kComputer: body = kScreen; break;
    case kServer:
      body = "<rect x='8.5' y='2.5' width='15' height='27' rx='1.5' fill='#c9ced6' stroke='#5d6570'/>"
             "<path d='M11 8h10M11 12h10' stroke='#5d6570' stroke-width='1.5'/><circle cx='16' cy='24' r='1.8' fill='#2e9e44'/>";
      break;
    case kNetwork:
      body = "<circle cx='16' cy='16' r='13' fill='#5b8fd6' stroke='#1e3f7a'/>"
             "<path d='M3 16h26M16 3c-6 7-6 19 0 26M16 3c6 7 6 19 0 26M5.5 9.5h21M5.5 22.5h21' fill='none' stroke='#fff' stroke-width='1.2'/>";
      break;
    case kShare: body = std::string(kFolderShape) + Sign("#3d82db", "M20.5 23h7M24 19.5v7"); break;
    case kDesktop:
      body = "<rect x='2.5' y='5.5' width='27' height='19' rx='1.5' fill='#5b8fd6' stroke='#1e3f7a'/>"
             "<path d='M2.5 21h27' stroke='#1e3f7a'/><path d='M12 28h8' stroke='#39424e' stroke-width='2'/>";
      break;
    case kDocuments: body = std::string(kFolderShape) + Sign("#6b7380", "M21.5 21h5M21.5 24h5"); break;
    case kPictures: body = std::string(kFolderShape) + Sign("#2e9e44", "M20.5 26l3-3.5 3 3.5"); break;
    case kMusic: body = std::string(kFolderShape) + Sign("#8a4fbf", "M23 26v-6l3-1"); break;
    case kVideos: body = std::string(kFolderShape) + Sign("#d2352b", "M22.5 20.5v5l4-2.5z"); break;
    case kInformation:
      body = Round("#3d82db", "<circle cx='16' cy='9' r='2' fill='#fff'/><path d='M16 14v10' stroke='#fff' stroke-width='3.2' stroke-linecap='round'/>");
      break;
    case kWarning:
      body = "<path d='M16 2.5l14 25H2z' fill='#e8a317' stroke='#8a5d00' stroke-linejoin='round'/>"
             "<path d='M16 11v8' stroke='#39424e' stroke-width='3' stroke-linecap='round'/><circle cx='16' cy='23.3' r='1.8' fill='#39424e'/>";
      break;
    case kError:
      body = Round("#d2352b", "<path d='M10.5 10.5l11 11M21.5 10.5l-11 11' stroke='#fff' stroke-width='3.2' stroke-linecap='round'/>");
      break;
    case kQuestion:
      body = Round("#3d82db", "<path d='M12 12a4 4 0 1 1 5.5 3.7c-1 .5-1.5 1.3-1.5 2.5v1' fill='none' stroke='#fff' stroke-width='3' "
                              "stroke-linecap='round'/><circle cx='16' cy='24' r='1.8' fill='#fff'/>");
      break;
    case kApplication:
    default:
      body = "<rect x='2.5' y='4.5' width='27' height='23' rx='2' fill='#fff' stroke='#39424e' stroke-width='1.5'/>"
             "<path d='M3.25 5.25h25.5v5H3.25z' fill='#3d82db'/>";
      break;
  }
  return "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32' viewBox='0 0 32 32'>" + body + "</svg>";
}

// The theme's names of the picture, the first it has wins.
std::vector<QString> ThemeNames(Picture picture) {
  switch (picture) {
    case kFile: return {"text-x-generic", "unknown"};
    case kFolder: return {"folder"};
    case kDriveFixed: return {"drive-harddisk"};
    case kDriveRemovable: return {"drive-removable-media", "media-removable"};
    case kDriveOptical: return {"drive-optical", "media-optical"};
    case kDriveRemote: return {"folder-remote", "network-server"};
    case kComputer: return {"computer"};
    case kNetwork: return {"network-workgroup", "network-wired"};
    case kServer: return {"network-server", "computer"};
    case kShare: return {"folder-remote", "folder-publicshare"};
    case kDesktop: return {"user-desktop"};
    case kDocuments: return {"folder-documents"};
    case kPictures: return {"folder-pictures"};
    case kMusic: return {"folder-music"};
    case kVideos: return {"folder-videos"};
    case kInformation: return {"dialog-information"};
    case kWarning: return {"dialog-warning"};
    case kError: return {"dialog-error"};
    case kQuestion: return {"dialog-question", "help-browser"};
    default: return {"application-x-executable"};
  }
}

// Without a desktop's theme (no desktop session: Qt's theme is "hicolor", which has none of these
// names) Adwaita stands in where it is installed.
void ChooseTheme() {
  static bool chosen = false;
  if (chosen) return;
  // Set before the search, so the search runs only once even when it finds no Adwaita.
  chosen = true;
  EnsureApplication();  // the theme's pictures are pixmaps
  if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor")) return;
  for (const QString& folder : QIcon::themeSearchPaths()) {
    if (QDir(folder + QLatin1String("/Adwaita")).exists(QLatin1String("index.theme"))) {
      QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
      return;
    }
  }
}

// Tries the theme's names in order and falls back to our own drawing, so the result is a square
// image of the given side either way.
QImage Render(Picture picture, int side) {
  ChooseTheme();
  for (const QString& name : ThemeNames(picture)) {
    const QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull()) continue;
    QImage image = icon.pixmap(side, side).toImage();
    if (image.isNull()) continue;
    // The theme may not have the exact size. For side 32, a 48 x 36 picture is scaled to 32 x 24
    // and drawn at (0, 4); the strips above and below stay transparent.
    if (image.size() != QSize(side, side)) image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage cell(side, side, QImage::Format_ARGB32_Premultiplied);
    cell.fill(Qt::transparent);
    QPainter painter(&cell);
    painter.drawImage((side - image.width()) / 2, (side - image.height()) / 2, image);
    return cell;
  }
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(QByteArray::fromStdString(Drawing(picture)));
  QPainter painter(&image);
  // The renderer stretches the 32 x 32 view box over the whole image, so one drawing serves each
  // size.
  renderer.render(&painter);
  return image;
}

// An icon here is a bitmap object, the kind DrawIconEx accepts. Each call makes a new one, to be
// released with DestroyIcon as SystemImageList does.
HICON MakeIcon(Picture picture, int side) {
  auto* icon = new HGDIOBJ__(HGDIOBJ__::Bitmap);
  icon->image = Render(picture, side);
  return icon;
}

// The system image list of the size: every picture at its index; made once, never destroyed.
HIMAGELIST SystemImageList(bool small) {
  static HIMAGELIST lists[2] = {nullptr, nullptr};
  HIMAGELIST& list = lists[small ? 1 : 0];
  if (!list) {
    const int side = small ? 16 : 32;
    list = ImageList_Create(side, side, 0, kPictureCount, 0);
    for (int picture = 0; picture < kPictureCount; ++picture) {
      HICON icon = MakeIcon(static_cast<Picture>(picture), side);
      // -1 appends, so each picture's position in the list equals its enum value; the loop has to
      // go through all of them in order.
      ImageList_ReplaceIcon(list, -1, icon);
      DestroyIcon(icon);
    }
  }
  return list;
}

// Upper and lower case count as equal, but a slash and a backslash do not. An empty path matches
// nothing, not even another empty one.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Stops at three characters so that the root "C:\" keeps its backslash, while "C:\Users\" becomes
// "C:\Users".
std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// A path that ends in a slash would give an empty name, so callers strip it with
// WithoutTrailingSlash first.
std::wstring LastComponent(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The special folder's picture, kPictureCount for another number.
Picture SpecialFolderPicture(int folder) {
  switch (folder) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return kDesktop;
    case CSIDL_PERSONAL: return kDocuments;
    case CSIDL_MYMUSIC: return kMusic;
    case CSIDL_MYVIDEO: return kVideos;
    case CSIDL_MYPICTURES: return kPictures;
    case CSIDL_DRIVES: return kComputer;
    case CSIDL_NETWORK: return kNetwork;
    default: return kPictureCount;
  }
}

bool SpecialFolderPath(int folder, std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {0};
  // CSIDL_DESKTOP is the root of the shell's tree, not a directory, so the path asked for is that
  // of the desktop's directory.
  if (folder == CSIDL_DESKTOP) folder = CSIDL_DESKTOPDIRECTORY;
  if (!SHGetSpecialFolderPathW(nullptr, buffer, folder, FALSE)) return false;
  path = WithoutTrailingSlash(buffer);
  return true;
}

// The user's special folders with pictures of their own and their paths. A folder tree asks for every
// folder it lists: the paths are read again only when those read are a few seconds old or belong to
// another profile.
const std::vector<std::pair<int, std::wstring>>& UserFolders() {
  static std::vector<std::pair<int, std::wstring>> folders;
  static std::wstring readFor;
  static ULONGLONG readAt = 0;
  wchar_t profile[MAX_PATH] = {0};
  SHGetSpecialFolderPathW(nullptr, profile, CSIDL_PROFILE, FALSE);
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Profile and configuration folder together form the key, so a change of either makes the list
  // be read again at once, whatever its age.
  const std::wstring owner = std::wstring(profile) + L"|" + QString::fromLocal8Bit(config ? config : "").toStdWString();
  const ULONGLONG now = GetTickCount64();
  // A readAt of 0 means nothing has been read yet. A list read at tick 10000 is reused up to 12999
  // and read again from 13000 on.
  if (readAt && now - readAt < 3000 && owner == readFor) return folders;
  readAt = now;
  readFor = owner;
  // The list is refilled in place and callers hold a reference to it, so they have to be done with
  // it before the next call.
  folders.clear();
  for (int folder : {CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_MYPICTURES, CSIDL_MYMUSIC, CSIDL_MYVIDEO}) {
    std::wstring path;
    if (SpecialFolderPath(folder, path)) folders.emplace_back(folder, path);
  }
  return folders;
}

// What the shell shows for the path: its picture and name; false when it is not there.
bool DescribePath(const std::wstring& given, DWORD attributes, bool useAttributes, Picture& picture, std::wstring& name) {
  // The checks go from the special to the general: server and share, drive, the user's own
  // folders, then any file or folder. With the trailing slash gone, "\\server\" and "\\server"
  // give the same answer. Servers, shares and the user's folders are answered without a look at
  // whether they exist.
  const std::wstring path = WithoutTrailingSlash(given);
  if (path.empty()) return false;
  // The test for '?' keeps paths with the "\\?\" prefix from being taken for a server.
  if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?') {
    // "\\server" is a computer, "\\server\share" a share; below a share, folders and files as anywhere.
    const std::wstring rest = path.substr(2);
    const size_t slash = rest.find(L'\\');
    // "server\share" has a single backslash and is a share with the name "share";
    // "server\share\docs" has a second one and goes on to the checks below.
    if (slash == std::wstring::npos || rest.find(L'\\', slash + 1) == std::wstring::npos) {
      picture = slash == std::wstring::npos ? kServer : kShare;
      name = LastComponent(rest);
      return true;
    }
  }
  if (path.size() <= 3 && path.size() >= 2 && path[1] == L':') {
    // "C:" and "C:\" are both asked about as "C:\", and both are shown as "C:".
    const std::wstring root = path.substr(0, 2) + L"\\";
    switch (GetDriveTypeW(root.c_str())) {
      case DRIVE_NO_ROOT_DIR: return false;
      case DRIVE_REMOVABLE: picture = kDriveRemovable; break;
      case DRIVE_CDROM: picture = kDriveOptical; break;
      case DRIVE_REMOTE: picture = kDriveRemote; break;
      default: picture = kDriveFixed; break;
    }
    name = path.substr(0, 2);
    return true;
  }
  name = LastComponent(path);
  // Comes before the attributes are looked at, so the music folder gets its own picture even when
  // the caller passes those of a plain directory.
  for (const auto& [folder, special] : UserFolders()) {
    if (SameFolder(special, path)) {
      picture = SpecialFolderPicture(folder);
      return true;
    }
  }
  // With useAttributes the caller's attributes decide and the disk is not asked, so a file that
  // does not exist can still get a picture. Otherwise a missing file ends in false.
  if (!useAttributes) {
    attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  }
  picture = attributes & FILE_ATTRIBUTE_DIRECTORY ? kFolder : kFile;
  return true;
}

HICON MessageIcon(UINT id, int side) {
  switch (id) {
    case IDI_INFORMATION_ID: return MakeIcon(kInformation, side);
    case IDI_WARNING_ID: return MakeIcon(kWarning, side);
    case IDI_ERROR_ID: return MakeIcon(kError, side);
    case IDI_QUESTION_ID: return MakeIcon(kQuestion, side);
    // These three ids share the application picture; an id not listed here gives null.
    case IDI_APPLICATION_ID:
    case IDI_WINLOGO_ID:
    case IDI_SHIELD_ID: return MakeIcon(kApplication, side);
    default: return nullptr;
  }
}

}  // namespace

HICON LoadSystemIcon(UINT id) { return MessageIcon(id, 32); }

}  // namespace platform::ui

// Makes an item only for folders that SpecialFolderPicture knows, so SHGetFileInfoW finds a
// picture for each item made here. On failure *item is null, provided item itself was not. The
// caller releases the item with ILFree.
HRESULT SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* item) {
  if (!item) return E_INVALIDARG;
  *item = nullptr;
  if (platform::ui::SpecialFolderPicture(folder) == platform::ui::kPictureCount) return E_INVALIDARG;
  void* block = CoTaskMemAlloc(sizeof(ITEMIDLIST));
  if (!block) return static_cast<HRESULT>(0x8007000E);  // E_OUTOFMEMORY
  *item = new (block) ITEMIDLIST{folder};
  return S_OK;
}

// The counterpart of the CoTaskMemAlloc above. The struct holds just an int, so there is no
// destructor to run before the memory goes.
void ILFree(LPITEMIDLIST item) { CoTaskMemFree(item); }

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) {
  using namespace platform::ui;
  // info may be null when only the return value is wanted. When given, it has to have room for the
  // whole structure, because all of it is zeroed below.
  if (!path || (info && size < sizeof(SHFILEINFOW))) return 0;
  Picture picture = kPictureCount;
  std::wstring name;
  if (flags & SHGFI_PIDL) {
    // With SHGFI_PIDL the path is not text but an item list passed as a string pointer. It is read
    // as the struct of this file, so it has to come from SHGetSpecialFolderLocation.
    const auto* item = reinterpret_cast<LPCITEMIDLIST>(path);
    picture = SpecialFolderPicture(item->folder);
    if (picture == kPictureCount) return 0;
    std::wstring folder;
    // Computer and Network have no directory to take a name from, so theirs are fixed; other
    // folders are named after the last part of their path.
    if (item->folder == CSIDL_DRIVES) name = L"Computer";
    else if (item->folder == CSIDL_NETWORK) name = L"Network";
    else if (SpecialFolderPath(item->folder, folder)) name = LastComponent(folder);
  } else if (!DescribePath(path, attributes, flags & SHGFI_USEFILEATTRIBUTES, picture, name)) {
    return 0;
  }
  const bool small = flags & SHGFI_SMALLICON;
  if (info) {
    // The zeroing also terminates the name: copy() writes no null itself and is held to MAX_PATH -
    // 1 characters, which leaves the last one zero.
    std::memset(info, 0, sizeof *info);
    info->iIcon = picture;
    if (flags & SHGFI_DISPLAYNAME) name.copy(info->szDisplayName, MAX_PATH - 1);
    // A new icon for each call, separate from the image lists, and the caller's to destroy.
    if (flags & SHGFI_ICON) info->hIcon = MakeIcon(picture, small ? 16 : 32);
  }
  // The handle takes the place of the plain 1 for success. iIcon fits the small and the large list
  // alike, since both are filled in the same order.
  if (flags & SHGFI_SYSICONINDEX) return reinterpret_cast<DWORD_PTR>(SystemImageList(small));
  return 1;
}
