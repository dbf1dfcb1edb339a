/*
 * Gives libjpeg's own errors and those raised from its callbacks the same way out: the text goes
 * into fMessage, then a longjmp to fJump makes the running Protected call return false.
 */
#include "platform/libjpeg_glue.h"

#include <type_traits>

namespace pixmora {

static_assert(std::is_standard_layout_v<TPxJpegErrors>, "libjpeg's err pointer must lead back to the bridge");

TPxJpegErrors::TPxJpegErrors() {
  // Fills in the whole table of handlers, so it has to run before the three replacements below.
  jpeg_std_error(&fManager);
  fManager.error_exit = OnError;
  fManager.emit_message = OnMessage;
  fManager.output_message = OnOutput;
}

void TPxJpegErrors::SetMessage(const char* Message) {
  std::snprintf(fMessage, sizeof fMessage, "%s", Message);
}

void TPxJpegErrors::Fail(const char* Message) {
  SetMessage(Message);
  std::longjmp(fJump, 1);
}

void TPxJpegErrors::OnError(j_common_ptr cinfo) {
  TPxJpegErrors& self = Of(cinfo);
  (*cinfo->err->format_message)(cinfo, self.fMessage);
  std::longjmp(self.fJump, 1);
}

void TPxJpegErrors::OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++Of(cinfo).fWarnings;  // corrupt data that libjpeg works around
}

void TPxJpegErrors::OnOutput(j_common_ptr) {}

}  // namespace pixmora
