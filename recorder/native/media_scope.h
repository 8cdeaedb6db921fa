// Brackets the work of the recording, probe and file-check entries: joins the media runtime on
// entry and leaves it on every way out.
#pragma once

class MediaScope {
 public:
  // Raises hresult_error with the failing hook's code; a failed start leaves the apartment again.
  MediaScope();
  ~MediaScope();
  MediaScope(const MediaScope&) = delete;
  MediaScope& operator=(const MediaScope&) = delete;
};
