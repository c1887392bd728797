/*
 * Builds the login form from an engine request and turns what was typed into an answer. Text
 * crosses between the engine's UTF-8 strings and Qt's QString in both directions here.
 * TModalLoginDialogs::ask() creates a fresh dialog for each question, gives it a font, runs it,
 * and calls takeAnswer() only when it was accepted.
 */
#include "TLoginDialog.h"

#include "ErrorText.h"

#include "TLoginDialogs.h"
#include "TModalLoginDialogs.h"

#include "TApplication.h"
#include "TFont.h"
#include "TScale.h"

#include <QApplication>
#include <QFontMetrics>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

TLoginDialogs::~TLoginDialogs() = default;

namespace {
// The length is passed explicitly, so a zero byte inside the string does not end the conversion
// early.
QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
} // namespace

QString TLoginDialog::serverMessage(const std::string& libpqText)
{
    return fromUtf8(engine::serverWords(libpqText));
}

int TLoginDialog::widthForTitle(const QString& title)
{
    // A window manager draws the title in a font of its own, usually the
    // desktop's (bold in many themes), between the window's icon and its
    // buttons; room for a title a quarter wider than the application's font
    // gives it, and for the icon and three buttons beside it.
    const QFontMetrics fm(QApplication::font());
    // Integer arithmetic, multiplying before dividing: an advance of 150 and a height of 16 give
    // 187 + 128 + 32 = 347 pixels.
    return fm.horizontalAdvance(title) * 5 / 4 + 4 * 2 * fm.height() + 2 * fm.height();
}

TLoginDialog::TLoginDialog(const engine::LoginRequest& request, QWidget* parent) : QDialog(parent)
{
    const QString title = QStringLiteral("Database Login");
    setWindowTitle(title);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* alias = new QLabel(fromUtf8(request.alias), this);
    // QLabel would otherwise guess the format, and a name that looks like markup would be rendered
    // as rich text.
    alias->setTextFormat(Qt::PlainText);
    alias->setObjectName(QStringLiteral("alias"));
    form->addRow(QStringLiteral("Database:"), alias);

    server_ = new QLabel(fromUtf8(request.server), this);
    server_->setTextFormat(Qt::PlainText);
    server_->setObjectName(QStringLiteral("server"));
    server_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The label exists even without a server, so serverLabel() is not null. Left out of the
    // layout, it has to be hidden or it would be drawn over the dialog's corner.
    if (!request.server.empty())
        form->addRow(QStringLiteral("Server:"), server_);
    else
        server_->hide();

    user_ = new QLineEdit(fromUtf8(request.user), this);
    user_->setObjectName(QStringLiteral("user"));
    user_->setAccessibleName(QStringLiteral("User name"));
    form->addRow(QStringLiteral("User name"), user_);

    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setAccessibleName(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    // No completion, no undo history, no drag-out or copy of what was typed.
    password_->setAttribute(Qt::WA_InputMethodEnabled, false);
    password_->setContextMenuPolicy(Qt::NoContextMenu);
    password_->setDragEnabled(false);
    form->addRow(QStringLiteral("Password"), password_);
    layout->addLayout(form);

    error_ = new QLabel(serverMessage(request.error), this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    // Visibility follows the raw request text, not the shortened words that the label shows.
    error_->setVisible(!request.error.empty());
    layout->addWidget(error_);

    hint_ = new QLabel(fromUtf8(request.hint), this);
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    hint_->setVisible(!request.hint.empty());
    layout->addWidget(hint_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    ok_->setText(QStringLiteral("OK"));
    cancel_->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Comes after the rows and buttons are added, because the size hint is taken from the layout.
    setMinimumWidth(std::max(minimumSizeHint().width(), widthForTitle(title)));

    // The user name is known in most cases: the password is what is asked.
    if (request.user.empty())
        user_->setFocus();
    else
        password_->setFocus();
}

// Covers the cancelled dialog too, where takeAnswer() never ran. The field is still alive here:
// child widgets are deleted later, by the base class destructors.
TLoginDialog::~TLoginDialog() { password_->clear(); }

// Good for one call: a second one would return the same user name with an empty password.
engine::LoginAnswer TLoginDialog::takeAnswer()
{
    engine::LoginAnswer answer;
    const QByteArray user = user_->text().toUtf8();
    // The size counts UTF-8 bytes, not characters: "é" takes two.
    answer.user.assign(user.constData(), size_t(user.size()));
    QByteArray password = password_->text().toUtf8();
    answer.password = engine::Secret(password.constData(), size_t(password.size()));
    // Overwrites this temporary copy before its memory is released, and must stay after the Secret
    // has been built from it.
    password.fill('\0');
    password_->clear();
    return answer;
}

std::optional<engine::LoginAnswer> TModalLoginDialogs::ask(const engine::LoginRequest& request)
{
    TLoginDialog dialog(request, QApplication::activeWindow());
    // A login may be asked before there is a main form; the default TFont, scaled from 96 to the
    // primary screen, then stands in.
    if (Application && Application->mainForm())
        dialog.setFont(Application->mainForm()->font());
    else
        dialog.setFont(TFont().toQFont(TScale::forScreen(QGuiApplication::primaryScreen(), 96)));
    // Cancel, Escape and closing the window all end here as no answer.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.takeAnswer();
}

} // namespace ui
