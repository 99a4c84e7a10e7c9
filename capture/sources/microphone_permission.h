// Whether the user lets programs use the microphone. One real
// implementation on the desktop's privacy setting; tests script it.
#pragma once

#include <functional>

class MicrophonePermission {
 public:
  enum Status { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

  virtual ~MicrophonePermission() = default;

  // The user's current choice. Any thread; does not block.
  virtual Status authorizationStatus() = 0;

  // Asks the user; `answer` is called exactly once, on any thread, with
  // true when access was granted.
  virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
};

// GNOME's privacy switch, org.gnome.desktop.privacy disable-microphone:
// true is `denied`, false is `authorized`, and so is a desktop without that
// setting (the schema is absent). There is no prompt: a request is answered
// at once from the setting.
MicrophonePermission& gnomeMicrophonePermission();
