#include "services/ImageServices.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <exception>
#include <iterator>
#include <list>
#include <vector>

#include "Core/FileTools.h"
#include "Core/LogFile.h"
#include "Core/LongPath.h"
#include "Core/ParameterList.h"
#include "Core/StringUtil.h"
#include "protocol/Protocol.h"
#include "protocol/ProtocolHelper.h"
#include "protocol/TarvoMessage.h"
#include "protocol/TarvoMessageTypes.h"
#include "services/RemoteAccess.h"
#include "win_imaging.h"

namespace {

struct ImagingError {
  int code;
  const char* name;
  const char* description;
};

// The imaging kit's codes with their names and descriptions: the two the kit is known by, and every
// code its stand-in returns (kImagingErrorCodes).
constexpr ImagingError kImagingErrors[] = {
    {2, "ERROR_TWAIN_STOP_ENUMERATION", "Stop enumeration."},
    {ERROR_NO_MEMORY, "ERROR_NO_MEMORY", "Not enough memory available."},
    {-2, "ERROR_NO_BITMAP", "Invalid bitmap handle."},
    {ERROR_FILE_WRITE, "ERROR_FILE_WRITE", "The converted picture could not be written to its file."},
    {ERROR_FILE_READ, "ERROR_FILE_READ", "The picture file could not be opened for reading."},
    {ERROR_INV_FILENAME, "ERROR_INV_FILENAME", "The path does not name a file."},
    {ERROR_FILE_FORMAT, "ERROR_FILE_FORMAT", "The picture is damaged or in a format that cannot be read."},
    {ERROR_FILENOTFOUND, "ERROR_FILENOTFOUND", "File not found."},
    {ERROR_INV_PARAMETER, "ERROR_INV_PARAMETER", "Invalid parameter passed."},
};

// The JPEG factor of the conversions, on the kit's scale.
constexpr int kQualityFactor = 100;

// A decimal integer at the start of the field (blanks and a sign allowed), 0 when there is none;
// clamped to the 32-bit range.
int32_t DecimalField(const std::wstring& field) {
  const long long value = std::wcstoll(field.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// The size the picture gets in the box: scaled by min(W/w, H/h) when it is larger, in exact integer
// arithmetic (the limiting side gets exactly its maximum), each side at least 1 and at most its maximum.
void FitIntoBox(int32_t w, int32_t h, int32_t maxWidth, int32_t maxHeight, int32_t& width, int32_t& height) {
  width = w;
  height = h;
  if (w <= maxWidth && h <= maxHeight) return;
  if (w <= 0 || h <= 0) return;  // no picture has such a size; left for the conversion to refuse
  if (static_cast<int64_t>(maxWidth) * h <= static_cast<int64_t>(maxHeight) * w) {
    width = maxWidth;
    height = static_cast<int32_t>(static_cast<int64_t>(h) * maxWidth / w);
  } else {
    height = maxHeight;
    width = static_cast<int32_t>(static_cast<int64_t>(w) * maxHeight / h);
  }
  width = std::min(std::max(width, 1), maxWidth);
  height = std::min(std::max(height, 1), maxHeight);
}

}  // namespace

CImageServices::CImageServices(IProtocolDispatcherInterfaceCallback* dispatcher) : CProtocolHandlerBase(dispatcher) {}

void CImageServices::RegisterHandlers() {
  GetDispatcher()->RegisterHandler(srv_req_image, &m_image);
  GetDispatcher()->RegisterHandler(srv_req_image2, &m_image2);
}

bool CImageServices::c_m_SrvReqImage_Handler2::Handle(CTarvoMessage& message) {
  const CParameterList parameters(message.GetPayloadText());
  // "keep-aspect" and "rotation" are part of the request and change nothing.
  std::wstring error;
  if (!m_pFamily->SendImage(parameters.GetString(L"filename"), parameters.GetInt(L"max-width"),
                            parameters.GetInt(L"max-height"), parameters.GetString(L"mime-type"),
                            message.GetMessageId(), error, message.GetPriority(), cl_resp_image))
    m_pFamily->SendError(error, message.GetMessageId());
  return true;
}

bool CImageServices::c_m_SrvReqImage_Handler::Handle(CTarvoMessage& message) {
  std::list<std::wstring> pieces;
  SplitString(message.GetPayloadText(), L";", pieces);
  std::vector<std::wstring> fields(pieces.begin(), pieces.end());
  fields.resize(std::max<size_t>(fields.size(), 4));
  if (fields[0].empty()) {
    m_pFamily->SendError(L"Requesting not shared file\"" + fields[0] + L"\"", message.GetMessageId());
    return true;
  }
  int32_t replyType = cl_resp_image;
  CProtocolHelper::GetResponseId(message.GetType(), replyType);
  std::wstring error;
  if (!m_pFamily->SendImage(fields[0], DecimalField(fields[1]), DecimalField(fields[2]), fields[3],
                            message.GetMessageId(), error, message.GetPriority(), replyType))
    m_pFamily->SendError(error, message.GetMessageId());
  return true;
}

bool CImageServices::SendImage(const std::wstring& fileName, int32_t maxWidth, int32_t maxHeight,
                               const std::wstring& mimeType, int32_t requestId, std::wstring& error,
                               int32_t priority, int32_t replyType) {
  FolderBrowser::FileInfo info;
  if (!FolderBrowser::GetFileInfoDirect(info, fileName)) {
    GetLog().Warning(L"Request for non existing file \"" + fileName + L"\"");
    return false;
  }
  // The picture is read for the server: a shared file, or any file with remote access on.
  RemotePath file = CheckRemotePath(fileName, RemotePathUse::kSharedFile);
  if (file.verdict != RemotePath::kAllowed) {
    const RemotePath any = CheckRemotePath(fileName, RemotePathUse::kAnyRead);
    if (any.verdict != RemotePath::kAllowed) {
      error = file.error;
      GetLog().Warning(L"Image of a file that is not shared refused: \"" + fileName + L"\"");
      return false;
    }
    file = any;
  }
  const std::wstring jpeg = MakeTempFileName(L"image", L"jpg");
  int32_t width = 0, height = 0;
  bool converted = false;
  try {
    converted = ConvertToJpeg(file.path, jpeg, maxWidth, maxHeight, width, height);
  } catch (const std::exception&) {
    converted = false;
  }
  if (!converted) {
    DeleteOwnerOnlyFile(jpeg);  // what a failed conversion may have left
    error = L"Failed to generate image: " + fileName;
    GetLog().Error(error);
    return false;
  }
  CTarvoMessage answer(replyType);
  Protocol::FormatRespImageMessage(answer, requestId, priority, mimeType, static_cast<uint32_t>(width),
                         static_cast<uint32_t>(height), jpeg);
  if (SendMessage(answer)) return true;
  DeleteOwnerOnlyFile(jpeg);  // nobody will send and delete it
  return false;
}

bool CImageServices::ConvertToJpeg(const std::wstring& source, const std::wstring& destination, int32_t maxWidth,
                                   int32_t maxHeight, int32_t& width, int32_t& height) {
  if (ConvertImage(source, destination, maxWidth, maxHeight, width, height)) return true;
  return ConvertImage(MakeLongPath(source), destination, maxWidth, maxHeight, width, height);
}

bool CImageServices::ConvertImage(const std::wstring& source, const std::wstring& destination, int32_t maxWidth,
                                  int32_t maxHeight, int32_t& width, int32_t& height) {
  LogClient log("IMG");
  FILEINFO info = {};
  info.uStructSize = sizeof info;
  const int found = L_FileInfo(source.c_str(), &info, sizeof info, 0, nullptr);
  if (found != SUCCESS) {
    log.Trace(L"*** L_FileInfo(" + source + L") returned: " + _S2W(LeadErrorText(found)));
    return false;
  }
  if (info.Format == FILE_UNKNOWN) {
    log.Trace(L"*** Unknown file type: " + source);
    return false;
  }
  FitIntoBox(info.Width, info.Height, maxWidth, maxHeight, width, height);
  const int bits = info.Order == ORDER_GRAY ? 8 : 24;
  const int converted = L_FileConvert(source.c_str(), destination.c_str(), FILE_JFIF, width, height, bits,
                                      kQualityFactor, nullptr, nullptr, nullptr);
  if (converted != SUCCESS) {
    log.Trace(L"*** L_FileConvert(" + source + L") returned: " + _S2W(LeadErrorText(converted)));
    return false;
  }
  return true;
}

std::string CImageServices::LeadErrorText(int code) {
  for (const ImagingError& entry : kImagingErrors)
    if (entry.code == code) return std::string(entry.name) + ", " + entry.description;
  return std::string();
}
