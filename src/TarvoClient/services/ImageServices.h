// CImageServices: the service family "image". The server asks for a picture of the PC scaled into a box
// (srv_req_image with the fields "file;max-width;max-height;mime-type;...", srv_req_image2 with a
// parameter list); the family converts it to a JPEG and answers cl_resp_image, whose 268-byte payload
// holds the request's MIME type and the JPEG's width and height, with the JPEG attached as a temporary
// file. A picture larger than the box is scaled by min(W/w, H/h), so it keeps its proportions: 2000 x 1000
// into 800 x 800 gives 800 x 400, into 800 x 300 gives 600 x 300; a smaller one keeps its size. The JPEG
// is 8-bit gray for a gray picture, else 24-bit colour.
//
// The picture is read for the server as any other file is: it must be shared, or remote access must be
// on (RemoteAccess.h). A missing file is answered cl_error with an empty text, a picture that cannot be
// converted "Failed to generate image: <path>"; the temporary JPEG of a failed request is deleted.
// Whether a file is a picture for the folder scanning is IsPhotoImageFile (backup configuration).
//
// The family keeps no state; its handlers run on the inbound thread.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/ProtocolHandlerBase.h"

class CImageServices : public CProtocolHandlerBase {
 public:
  explicit CImageServices(IProtocolDispatcherInterfaceCallback* dispatcher);
  void RegisterHandlers() override;

  // Converts the file into the box and sends the reply of replyType; false (error set, or left empty
  // for a missing file or a refused send) when the caller is to answer cl_error.
  bool SendImage(const std::wstring& fileName, int32_t maxWidth, int32_t maxHeight, const std::wstring& mimeType,
                 int32_t requestId, std::wstring& error, int32_t priority, int32_t replyType);

  // Converts the source, or else its long-path form, into the destination JPEG; the JPEG's size out.
  static bool ConvertToJpeg(const std::wstring& source, const std::wstring& destination, int32_t maxWidth,
                            int32_t maxHeight, int32_t& width, int32_t& height);
  // One conversion: the size the picture gets in the box (set also when the conversion fails), and
  // whether the JPEG was written.
  static bool ConvertImage(const std::wstring& source, const std::wstring& destination, int32_t maxWidth,
                           int32_t maxHeight, int32_t& width, int32_t& height);
  // "<name>, <description>" of an imaging error code, for log lines; empty for a code not known.
  static std::string LeadErrorText(int code);

 private:
  class c_m_SrvReqImage_Handler : public IProtocolHandler {
   public:
    explicit c_m_SrvReqImage_Handler(CImageServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CImageServices* m_pFamily;
  };
  class c_m_SrvReqImage_Handler2 : public IProtocolHandler {
   public:
    explicit c_m_SrvReqImage_Handler2(CImageServices* family) : m_pFamily(family) {}
    bool Handle(CTarvoMessage& message) override;

   private:
    CImageServices* m_pFamily;
  };

  c_m_SrvReqImage_Handler m_image{this};
  c_m_SrvReqImage_Handler2 m_image2{this};
};
