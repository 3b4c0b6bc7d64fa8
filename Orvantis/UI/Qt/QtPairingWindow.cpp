#include "Orvantis/UI/Qt/QtPairingWindow.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace orvanta {

namespace {

QString placeholder(PairingBootstrapSessionState::Kind kind) {
    using Kind = PairingBootstrapSessionState::Kind;
    switch (kind) {
        case Kind::preparing: return "Generating the code…";
        case Kind::provisioning: return "Pairing…";
        default: return "No code to scan";
    }
}

}  // namespace

QtPairingWindow::QtPairingWindow()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      code_(new QLabel(this)),
      countdown_(new QLabel(this)),
      status_(new QLabel(this)) {
    setWindowTitle("Pair a Phone");
    code_->setFixedSize(codeEdge + 24, codeEdge + 24);
    code_->setAlignment(Qt::AlignCenter);
    // The code keeps a white quiet zone in dark themes too, or phones cannot read it.
    code_->setStyleSheet("background: white; border-radius: 10px; color: #555;");
    countdown_->setAlignment(Qt::AlignCenter);
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addWidget(code_, 0, Qt::AlignHCenter);
    layout->addWidget(countdown_);
    layout->addWidget(status_);
    setFixedSize(sizeHint().expandedTo({codeEdge + 72, 0}));
}

void QtPairingWindow::render(const PairingWindowSnapshot& snapshot) {
    QPixmap image;
    const bool decoded =
        snapshot.qrCodePNG && image.loadFromData(snapshot.qrCodePNG->data(),
                                                 static_cast<unsigned>(snapshot.qrCodePNG->size()), "PNG");
    if (decoded) {
        // Scaled without smoothing so the modules stay sharp.
        code_->setPixmap(image.scaled(codeEdge, codeEdge, Qt::KeepAspectRatio, Qt::FastTransformation));
    } else {
        code_->setText(placeholder(snapshot.session.kind));
    }
    countdown_->setText(QString::fromStdString(snapshot.countdownText));
    countdown_->setVisible(!snapshot.countdownText.empty());
    status_->setText(QString::fromStdString(snapshot.statusTitle));
}

void QtPairingWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (closed_) closed_();
}

}  // namespace orvanta
