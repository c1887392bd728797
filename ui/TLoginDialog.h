#pragma once

#include "LoginPrompt.h"

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

// The modal "Database Login" dialog: the alias it logs in to and the server
// (host:port/database), the user name (filled in, editable), the password
// (not echoed), OK and Cancel, the server's message after a refused try and
// why a password file was not read. It is wide enough for its whole title
// under a window manager. It keeps the password only until takeAnswer() has
// taken it.
class TLoginDialog : public QDialog {
    Q_OBJECT

public:
    explicit TLoginDialog(const engine::LoginRequest& request, QWidget* parent = nullptr);
    ~TLoginDialog() override;

    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* serverLabel() const { return server_; }
    QLabel* hintLabel() const { return hint_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // What was entered, once accepted; the password field is emptied as the
    // password moves into the answer.
    engine::LoginAnswer takeAnswer();

    // The server's words from libpq's text of a failed login, without where
    // it tried ("connection to server at ... failed:") and the severity
    // ("FATAL:"): "password authentication failed for user "clerk"".
    static QString serverMessage(const std::string& libpqText);
    // The least width at which a window manager shows `title` whole.
    static int widthForTitle(const QString& title);

private:
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* server_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};


} // namespace ui
