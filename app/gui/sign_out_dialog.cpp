/*
 * Builds the sign-out window, settles the user's choice and passes it on. A press of "Sign out"
 * runs sign_out(), which reads the radio buttons, puts the removal question if needed, closes the
 * dialog and then calls on_sign_out with the choice. run_sign_out_in_background does not touch the
 * dialog: it runs the given work on a detached thread and posts the result back to the UI thread.
 */
#include "app/gui/sign_out_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/conf/build_settings.h"
#include "app/gui/ui_post.h"
#include "diag/log.h"
#include "platform/detached_thread.h"

namespace lumvale {

namespace {

QLabel* wrapped(const char* text, const char* colour, QWidget* parent, const char* name) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setFixedWidth(400);
    l->setStyleSheet(QString("color: %1;").arg(colour));
    return l;
}

bool ask_remove(QWidget* above) {
    const QString text = QString::fromUtf8("Really delete the local Lumenvale folder?\n\nFiles stay available on the "
                                           "server / web portal.");
    // No is the default button, so pressing Enter without reading keeps the folder.
    return QMessageBox::question(above, APP_NAME, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace

SignOutDialog::SignOutDialog(QWidget* parent, SignOutDialogOptions options)
    : QDialog(parent), options_(std::move(options)) {
    // With an empty confirm_remove replaced here, sign_out() can call it without a test;
    // on_sign_out stays optional and is tested there.
    if (!options_.confirm_remove) options_.confirm_remove = ask_remove;
    setObjectName("sign_out_dialog");
    // close() schedules the deletion of the dialog, so it has to be created with new and not used
    // after it was closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Sign out");

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(18, 18, 18, 18);
    lay->setSpacing(0);
    auto* title = new QLabel("Sign out of Lumenvale on this computer?", this);
    title->setObjectName("sign_out_title");
    QFont f = title->font();
    f.setPointSize(12);
    f.setBold(true);
    title->setFont(f);
    lay->addWidget(title);
    lay->addSpacing(4);
    lay->addWidget(wrapped("This disconnects the computer — its access is revoked on the server. Your files always "
                           "stay safe on the server and in the web portal.",
                           "#666", this, "sign_out_text"));
    lay->addSpacing(10);
    keep_ = new QRadioButton("Keep the Lumenvale files on this PC (they just stop syncing)", this);
    keep_->setObjectName("keep_choice");
    remove_ = new QRadioButton("Remove the Lumenvale files from this PC", this);
    remove_->setObjectName("remove_choice");
    // The group makes the two buttons exclusive, which lets choice() look at one of them.
    auto* group = new QButtonGroup(this);
    group->addButton(keep_);
    group->addButton(remove_);
    keep_->setChecked(true);
    lay->addWidget(keep_);
    lay->addWidget(remove_);
    lay->addSpacing(6);
    lay->addWidget(wrapped("Removing: anything not yet synced to the server will be lost. If in doubt, press Sync "
                           "now first.",
                           "#b3261e", this, "sign_out_warning"));
    lay->addSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("sign_out_cancel");
    sign_out_ = new QPushButton("Sign out", this);
    sign_out_->setObjectName("sign_out_confirm");
    row->addWidget(cancel_);
    row->addWidget(sign_out_);
    lay->addLayout(row);

    connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
    connect(sign_out_, &QPushButton::clicked, this, [this] { sign_out(); });
}

SignOutChoice SignOutDialog::choice() const {
    // Whatever is not a checked remove_ counts as keep, the choice that leaves the files.
    return remove_->isChecked() ? SignOutChoice::remove : SignOutChoice::keep;
}

bool SignOutDialog::sign_out() {
    const SignOutChoice c = choice();
    if (c == SignOutChoice::remove && !options_.confirm_remove(this)) return false;
    // The callback is copied out because close() gives the dialog, and options_ with it, up for
    // deletion.
    auto after = options_.on_sign_out;
    close();
    if (after) after(c);
    return true;
}

bool run_sign_out_in_background(std::function<SignOutResult()> work, std::function<void(const SignOutResult&)> done) {
    // The lambda is mutable so that `done` can be moved on into the posted one; a const capture
    // would be copied instead.
    auto task = [work = std::move(work), done = std::move(done)]() mutable {
        SignOutResult result;
        try {
            result = work();
        } catch (const std::exception& e) {
            // sign_out_locally never throws; a substitute might.
            log.error("sign-out: %s", e.what());
            result.message = SIGNED_OUT_TEXT;
        }
        // The result moves into the posted closure, since this thread may be gone by the time the
        // UI thread runs it.
        post_to_ui([done = std::move(done), result = std::move(result)] {
            if (done) done(result);
        });
    };
    return platform::start_detached_thread(std::move(task));
}

}  // namespace lumvale
