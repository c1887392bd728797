#pragma once

#include "LoginPrompt.h"

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

// The modal "Database Login" dialog: the alias it logs in to, the user name
// (filled in, editable), the password (not echoed), OK and Cancel, and the
// server's message after a refused try. It keeps the password only until
// answer() has taken it.
class TLoginDialog : public QDialog {
    Q_OBJECT

public:
    explicit TLoginDialog(const engine::LoginRequest& request, QWidget* parent = nullptr);
    ~TLoginDialog() override;

    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // What was entered, once accepted; the password field is emptied as the
    // password moves into the answer.
    engine::LoginAnswer takeAnswer();

private:
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};


} // namespace ui
