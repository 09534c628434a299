// The "Sign out" window: keep or remove the local files, a yes/no question
// before removing, and the local sign-out steps run off the UI thread (the
// server's unlink call alone may take 15 s; the window must not freeze).
//
// UI thread only, except where noted.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

#include "app/sign_out.h"

namespace lumvale {

struct SignOutDialogOptions {
    // "Really delete the local Lumenvale folder?": true for yes. Default: a
    // question box on top of the dialog.
    std::function<bool(QWidget* above)> confirm_remove;
    // Runs once the dialog has closed, with the choice.
    std::function<void(SignOutChoice)> on_sign_out;
};

class SignOutDialog : public QDialog {
public:
    SignOutDialog(QWidget* parent, SignOutDialogOptions options);

    SignOutChoice choice() const;
    QRadioButton* keep_choice() const { return keep_; }
    QRadioButton* remove_choice() const { return remove_; }
    QPushButton* sign_out_button() const { return sign_out_; }
    QPushButton* cancel_button() const { return cancel_; }

    // "Sign out" pressed: asks first when removing; false when the answer
    // was no (the dialog stays open).
    bool sign_out();

private:
    SignOutDialogOptions options_;
    QRadioButton* keep_ = nullptr;
    QRadioButton* remove_ = nullptr;
    QPushButton* sign_out_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The message shown once the local steps are done.
inline constexpr const char* SIGNED_OUT_TEXT = "Signed out. This computer no longer has access; files remain on the server.";

// Runs `work` (sign_out_locally) on a thread of its own and hands its result
// to `done` on the UI thread. False when no thread could be started (then
// neither runs). A `work` that throws is reported as a result with only its
// message set.
bool run_sign_out_in_background(std::function<SignOutResult()> work, std::function<void(const SignOutResult&)> done);

}  // namespace lumvale
