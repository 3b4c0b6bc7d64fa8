#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"

#include "Glimmory/SupportActionButton.hpp"
#include "Orvantis/UI/Qt/QtSecondaryText.hpp"
#include "Orvantis/UI/Qt/QtText.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "Orvantis/UI/PreferencesTab.hpp"
#include "Orvantis/UI/Qt/PreferenceIcon.hpp"
#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"
#include "Orvantis/UI/Qt/QtAppleTVPairingPanel.hpp"
#include "Orvantis/UI/Qt/QtAppleTVRemotePage.hpp"
#include "Orvantis/UI/Qt/QtBluetoothPage.hpp"
#include "Orvantis/UI/Qt/QtFittingRow.hpp"
#include "Orvantis/UI/Qt/QtFocusKeeper.hpp"
#include "Orvantis/UI/Qt/QtHeadingLabel.hpp"
#include "Orvantis/UI/Qt/QtKeepAwakePage.hpp"
#include "Orvantis/UI/Qt/QtLayoutDirection.hpp"
#include "Orvantis/UI/Qt/QtSidebarEntry.hpp"
#include "Orvantis/UI/Qt/QtStatusMark.hpp"
#include "Orvantis/UI/Qt/QtStatusMenu.hpp"
#include "Orvantis/UI/Qt/QtWindowFitting.hpp"
#include "Orvantis/UI/Qt/SettingsControls.hpp"
#include "Orvantis/UI/Qt/SettingsPageFrame.hpp"
#include "Orvantis/UI/Qt/SettingsSection.hpp"
#include "Orvantis/UI/Qt/SettingsSectionDivider.hpp"

namespace orvanta {

namespace {

using IntentKind = PreferencesIntent::Kind;

QLabel* preferencesLabel(const QString& text, const QString& style = {}) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (!style.isEmpty()) setTonedStyleSheet(label, style);
    return label;
}

// Icon, title over description, and the row's control at the trailing edge; in a narrow window
// the control goes under the texts.
// A row whose title tells a state names its title label, so that the state can be read back.
QWidget* ordinaryRow(QWidget* rowIcon, const QString& title, const QString& description, QWidget* control,
                     int vertical = 12, const char* titleName = nullptr) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, vertical, 16, vertical);
    layout->setSpacing(16);
    if (rowIcon) layout->addWidget(rowIcon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* heading = preferencesLabel(title, "font-weight: 500;");
    if (titleName) heading->setObjectName(titleName);
    auto* details =
        description.isEmpty() ? nullptr : preferencesLabel(description, secondaryText("font-size: 11px;"));
    if (!control) {
        texts->addWidget(heading);
        if (details) texts->addWidget(details);
        layout->addLayout(texts, 1);
        return row;
    }
    // Beside the texts while they keep a readable width.
    constexpr int readableTextWidth = 140;
    auto* fitting = new QtFittingRow(16, 8, readableTextWidth + 16 + control->sizeHint().width());
    if (auto* menu = qobject_cast<QComboBox*>(control)) {
        // A menu's name is its current choice: screen readers take the row's title as its label,
        // which they find beside the menu.
        heading->setBuddy(menu);
        fitting->add(heading, 1);
        fitting->add(control);
        texts->addWidget(fitting);
        if (details) texts->addWidget(details);
        layout->addLayout(texts, 1);
        return row;
    }
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(heading);
    if (details) texts->addWidget(details);
    auto* textsBox = new QWidget;
    textsBox->setLayout(texts);
    fitting->add(textsBox, 1);
    fitting->add(control);
    layout->addWidget(fitting, 1);
    return row;
}

}  // namespace

QtPreferencesWindow::QtPreferencesWindow() {
    setObjectName("preferencesWindow");
    markAsAccessibleWindow(this);
    // The size it wants; the user may make it smaller, down to the sidebar and a narrow page,
    // and a small screen (or a large scale factor) gets a smaller one. Pages scroll instead.
    resize(PreferencesWindowSnapshot::width, PreferencesWindowSnapshot::height);
    setMinimumSize(PreferencesWindowSnapshot::sidebarWidth + 300, 360);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    sidebar_ = new QWidget;
    sidebar_->setObjectName("sidebar");
    sidebar_->setFixedWidth(PreferencesWindowSnapshot::sidebarWidth);
    sidebar_->setAutoFillBackground(true);
    sidebar_->setBackgroundRole(QPalette::AlternateBase);
    auto* sidebarLayout = new QVBoxLayout(sidebar_);
    sidebarLayout->setContentsMargins(10, 40, 10, 10);
    sidebarLayout->setSpacing(0);
    sidebarTitle_ = new QLabel;
    sidebarTitle_->setWordWrap(true);
    setTonedStyleSheet(sidebarTitle_,
                       secondaryText("font-size: 18px; font-weight: bold; padding: 0 10px 20px 10px;"));
    sidebarLayout->addWidget(sidebarTitle_);
    // The entries alone make the tab list a screen reader announces.
    sidebarTabs_ = new QWidget;
    sidebarTabs_->setObjectName("sidebarTabs");
    markAsAccessiblePageTabList(sidebarTabs_);
    sidebarEntries_ = new QVBoxLayout(sidebarTabs_);
    sidebarEntries_->setContentsMargins(0, 0, 0, 0);
    sidebarEntries_->setSpacing(4);
    sidebarLayout->addWidget(sidebarTabs_);
    sidebarLayout->addStretch(1);
    layout->addWidget(sidebar_);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    setTonedStyleSheet(line, "color: palette(mid);");
    layout->addWidget(line);

    pages_ = new QStackedWidget;
    auto* pageScroll = new QScrollArea;
    pageScroll->setObjectName("pageScroll");
    pageScroll->setWidgetResizable(true);
    pageScroll->setFrameShape(QFrame::NoFrame);
    pageScroll->setFocusPolicy(Qt::NoFocus);
    pageScroll->setWidget(pages_);
    layout->addWidget(pageScroll, 1);
    focus_ = new QtFocusKeeper(this);
}

QtPreferencesWindow::~QtPreferencesWindow() = default;

void QtPreferencesWindow::send(PreferencesIntent intent) {
    if (intents_) intents_(std::move(intent));
}

QWidget* QtPreferencesWindow::currentPage() const {
    return pages_->currentWidget();
}

void QtPreferencesWindow::place(const std::optional<WindowFrame>& frame) {
    QScreen* screen = nullptr;
    std::optional<QPoint> topLeft;
    if (frame) {
        const QRect wanted(frame->x, frame->y, frame->width, frame->height);
        for (auto* candidate : QGuiApplication::screens()) {
            if (candidate->availableGeometry().intersects(wanted)) {
                screen = candidate;
                topLeft = wanted.topLeft();
                break;
            }
        }
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    create();
    const QMargins framed = decoration();
    // A remembered place is the frame's, title bar included.
    const std::optional<QSize> wantedFrame = frame && frame->width > 0 && frame->height > 0
                                                 ? std::optional{QSize(frame->width, frame->height)}
                                                 : std::nullopt;
    pendingFit_.reset();
    QMargins assumed = framed;
    if (framed.isNull() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // A window manager frames a window only once it is mapped. Until then the frame is taken
        // to be a title bar as the style draws one, so the window leaves room for it; once the
        // real frame is known, the window is fitted again with it unless it was guessed right and
        // is wholly on the screen, so it opens where it was left and the size it had.
        const int border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
        const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        assumed = QMargins(border, title + border, border, border);
        pendingFit_ = PendingFit{screen, wantedFrame, topLeft, assumed};
    }
    fit(screen, contentFor(wantedFrame, assumed), assumed, topLeft);
}

QSize QtPreferencesWindow::contentFor(const std::optional<QSize>& wantedFrame, const QMargins& decoration) {
    if (!wantedFrame) return QSize(PreferencesWindowSnapshot::width, PreferencesWindowSnapshot::height);
    return wantedFrame->shrunkBy(decoration);
}

// Asked of the window itself: the widget's own copy of the frame is renewed only when the window
// moves, and a window manager may frame a window without moving it.
QMargins QtPreferencesWindow::decoration() const {
    const QWindow* handle = windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

void QtPreferencesWindow::fit(QScreen* screen, QSize wantedContent, const QMargins& decoration,
                              std::optional<QPoint> frameTopLeft) {
    const QRect area = screen->availableGeometry();
    const QRect fitted = fitWindowFrame(area, wantedContent.expandedTo(minimumSize().boundedTo(area.size())),
                                        decoration, frameTopLeft);
    // Placed by its content, not by its frame: the widget's own copy of the frame can still be the
    // nothing it read before the window manager framed the window, and a frame position worked out
    // from it lands the content where the frame should be, the title bar above the screen.
    const QRect content = fitted.marginsRemoved(decoration);
    setMinimumSize(minimumSize().boundedTo(content.size()));
    setGeometry(content);
}

void QtPreferencesWindow::refitOnceFramed() {
    if (!pendingFit_ || !isVisible()) return;
    const QMargins framed = decoration();
    if (!windowManagerFrameIsKnown(framed)) return;
    const PendingFit pending = *std::exchange(pendingFit_, std::nullopt);
    if (!pending.screen || (framed == pending.assumed &&
                            pending.screen->availableGeometry().contains(geometry().marginsAdded(framed))))
        return;
    fit(pending.screen, contentFor(pending.wantedFrame, framed), framed, pending.frameTopLeft);
}

bool QtPreferencesWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (mayFollowFraming(event->type())) refitOnceFramed();
    return handled;
}

void QtPreferencesWindow::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        closing_ = true;
        // The frame's place, which is what moving a window sets.
        const auto where = frameGeometry();
        send(PreferencesIntent{.kind = IntentKind::closed,
                               .frame = WindowFrame{where.x(), where.y(), where.width(), where.height()}});
    }
    QWidget::closeEvent(event);
}

void QtPreferencesWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !closing_)
        send(PreferencesIntent{.kind = IntentKind::activated});
    QWidget::changeEvent(event);
}

void QtPreferencesWindow::renderSidebar(const PreferencesWindowSnapshot& snapshot) {
    sidebarTitle_->setText(qt(snapshot.windowTitle));
    // The same tabs are updated where they stand, so the one the user pressed keeps the focus and a
    // screen reader hears only which entry is now selected; other tabs make the entries anew.
    const bool sameTabs =
        sidebarButtons_.size() == snapshot.sidebar.size() &&
        std::equal(snapshot.sidebar.begin(), snapshot.sidebar.end(), sidebarButtons_.begin(),
                   [](const auto& entry, const QtSidebarEntry* push) {
                       return push->objectName() == QString("sidebar-%1").arg(entry.tab);
                   });
    if (!sameTabs) {
        while (auto* item = sidebarEntries_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        sidebarButtons_.clear();
        for (const auto& entry : snapshot.sidebar) {
            auto* push = new QtSidebarEntry({}, {});
            push->setObjectName(QString("sidebar-%1").arg(entry.tab));
            push->setFlat(true);
            // A click only asks for the tab; the redraw marks the entry of the page that opened.
            QObject::connect(push, &QPushButton::clicked, this, [this, tab = entry.tab] {
                send(PreferencesIntent{.kind = IntentKind::selectTab, .tab = tab});
            });
            sidebarEntries_->addWidget(push);
            sidebarButtons_.push_back(push);
        }
    }
    for (std::size_t index = 0; index < snapshot.sidebar.size(); ++index) {
        const auto& entry = snapshot.sidebar[index];
        auto* push = sidebarButtons_[index];
        push->setIcon(QIcon::fromTheme(qt(entry.icon)));
        push->setText(qt(entry.title));
        // The open page's entry is the selected one, so a screen reader says which page is open.
        const bool selected = entry.tab == snapshot.tab;
        push->setSelected(selected);
        push->setProperty("selected", selected);
        setTonedStyleSheet(
            push, QString("QPushButton { text-align: left; padding: 9px 14px; border-radius: 8px; %1 }")
                      .arg(selected ? "background: rgba(10, 132, 255, 41); font-weight: 600;"
                                    : secondaryText("background: transparent;")));
    }
}

void QtPreferencesWindow::render(const PreferencesWindowSnapshot& snapshot) {
    if (drawn_ == snapshot) return;
    const QtFocusKeeper::Rebuild rebuild(*focus_);
    // The PIN panel's countdown ticks every second; the page under it stays as it is.
    if (drawn_ && drawn_->appleTV && snapshot.appleTV) {
        auto before = *drawn_;
        before.appleTV->pairing = snapshot.appleTV->pairing;
        if (before == snapshot) {
            drawn_ = snapshot;
            renderPairingPanel(snapshot);
            return;
        }
    }
    setWindowTitle(qt(snapshot.windowTitle));
    renderSidebar(snapshot);

    // The About page stays while it shows the same, so a link being opened from it, and its
    // fallback, live on through redraws of the other pages' state.
    const bool keepsAboutPage = snapshot.tab == preferencesTabAbout && drawn_ &&
                                drawn_->tab == snapshot.tab && drawn_->about == snapshot.about &&
                                drawn_->rightToLeft == snapshot.rightToLeft &&
                                pages_->currentWidget() != nullptr;
    if (keepsAboutPage) {
        drawn_ = snapshot;
        return;
    }
    // A signal reading or a scan's rows update the Bluetooth page where it stands.
    if (auto* bluetooth = dynamic_cast<QtBluetoothPage*>(pages_->currentWidget());
        bluetooth && snapshot.tab == preferencesTabBluetooth && drawn_ && drawn_->tab == snapshot.tab &&
        bluetooth->apply(snapshot)) {
        drawn_ = snapshot;
        return;
    }
    int scrolled = 0;
    if (auto* old = pages_->currentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(old); area && drawn_ && drawn_->tab == snapshot.tab)
            scrolled = area->verticalScrollBar()->value();
        pages_->removeWidget(old);
        old->deleteLater();
    }
    QWidget* page = nullptr;
    switch (snapshot.tab) {
        case preferencesTabAbout: page = buildAboutPage(snapshot); break;
        case preferencesTabBluetooth:
            page =
                new QtBluetoothPage(snapshot, [this](PreferencesIntent intent) { send(std::move(intent)); });
            break;
        case preferencesTabKeepAwake:
            page =
                buildKeepAwakePage(snapshot, [this](PreferencesIntent intent) { send(std::move(intent)); });
            break;
        case preferencesTabAppleTV:
            page = snapshot.appleTV
                       ? makeAppleTVRemotePage(snapshot,
                                               [this](PreferencesIntent intent) { send(std::move(intent)); })
                       : buildEmptyPage(snapshot);
            break;
        default: page = buildGeneralPage(snapshot); break;
    }
    pages_->addWidget(page);
    pages_->setCurrentWidget(page);
    if (auto* area = qobject_cast<QScrollArea*>(page)) {
        // A redraw after a click keeps the page where the user was.
        area->widget()->adjustSize();
        area->verticalScrollBar()->setValue(scrolled);
    }
    applyLayoutDirection(this, snapshot.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    keepLeftToRight(this);
    drawn_ = snapshot;
    renderPairingPanel(snapshot);
}

void QtPreferencesWindow::renderPairingPanel(const PreferencesWindowSnapshot& snapshot) {
    const bool shown = snapshot.tab == preferencesTabAppleTV && snapshot.appleTV && snapshot.appleTV->pairing;
    if (!shown) {
        if (pairingPanel_) {
            pairingPanel_->dismiss();
            pairingPanel_->deleteLater();
            pairingPanel_ = nullptr;
        }
        return;
    }
    if (!pairingPanel_) {
        pairingPanel_ = new QtAppleTVPairingPanel(this, [this] {
            if (pairingPanel_) pairingPanel_->deleteLater();
            pairingPanel_ = nullptr;
            send(PreferencesIntent{.kind = IntentKind::appleTVCancelPairing});
        });
    }
    pairingPanel_->render(*snapshot.appleTV->pairing);
    applyLayoutDirection(pairingPanel_, snapshot.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    keepLeftToRight(pairingPanel_);
    if (!pairingPanel_->isVisible()) pairingPanel_->open();
}

QWidget* QtPreferencesWindow::buildEmptyPage(const PreferencesWindowSnapshot& snapshot) {
    auto* page = new QWidget;
    page->setObjectName("emptyPage");
    auto* layout = new QVBoxLayout(page);
    auto* note = new QLabel(qt(snapshot.text("prefs.tabs.comingLater")));
    note->setAlignment(Qt::AlignCenter);
    setTonedStyleSheet(note, secondaryText());
    layout->addWidget(note);
    return page;
}

QWidget* QtPreferencesWindow::buildGeneralPage(const PreferencesWindowSnapshot& snapshot) {
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    const auto& general = snapshot.general;
    SettingsPageFrame frame("generalPage", {});
    auto* column = frame.column();

    auto* title = new QtHeadingLabel(t("prefs.tabs.general"));
    setTonedStyleSheet(title, "font-size: 24px; font-weight: bold;");
    column->addWidget(title);
    column->addWidget(preferencesLabel(t("prefs.general.subtitle"), secondaryText()));
    // A newcomer sees what to do next before anything that needs scrolling.
    if (!general.nextStep.empty()) {
        QPushButton* pair = nullptr;
        if (general.nextStepIsPairing) {
            pair = settingsButton("nextStepPairButton", t("menu.pairing.showQRCode"));
            QObject::connect(pair, &QPushButton::clicked, this,
                             [this] { send({.kind = IntentKind::showPairingWindow}); });
        }
        auto* step = ordinaryRow(new PreferenceIcon("dialog-information", QStyle::SP_MessageBoxInformation),
                                 qt(general.nextStep), {}, pair, 10);
        step->setObjectName("nextStep");
        column->addWidget(new SettingsSection({}, {}, {step}));
    }

    // Basic settings: the login item and the language.
    auto* autoStart = settingsSwitch(
        "autoStartSwitch", t("prefs.general.autostart"), general.autoStart,
        [this](bool on) { send(PreferencesIntent{.kind = IntentKind::setAutoStart, .value = on}); });
    std::vector<QWidget*> basic{ordinaryRow(new PreferenceIcon("system-shutdown", QStyle::SP_BrowserReload),
                                            t("prefs.general.autostart"),
                                            t("prefs.general.autostart.description"), autoStart)};
    if (general.autoStartRequiresApproval) {
        auto* open = settingsButton("openLoginItemsButton", t("prefs.general.autostart.openLoginItems"));
        QObject::connect(open, &QPushButton::clicked, this,
                         [this] { send({.kind = IntentKind::openLoginItems}); });
        basic.push_back(new SettingsSectionDivider);
        basic.push_back(ordinaryRow(new PreferenceIcon("dialog-warning", QStyle::SP_MessageBoxWarning),
                                    t("prefs.general.autostart.requiresApproval"),
                                    t("prefs.general.autostart.approvalDescription"), open, 11));
    }
    auto* languages = new QComboBox;
    languages->setObjectName("languagePicker");
    languages->setAccessibleName(t("prefs.general.language.title"));
    languages->setMinimumWidth(144);
    languages->setMaximumWidth(172);
    for (const auto& entry : general.languages) {
        languages->addItem(qt(entry.name), static_cast<int>(entry.language));
        if (entry.language == general.selectedLanguage) languages->setCurrentIndex(languages->count() - 1);
    }
    QObject::connect(languages, &QComboBox::activated, this, [this, languages](int index) {
        send(PreferencesIntent{.kind = IntentKind::selectLanguage,
                               .language = static_cast<AppLanguage>(languages->itemData(index).toInt())});
    });
    basic.push_back(new SettingsSectionDivider);
    basic.push_back(ordinaryRow(new PreferenceIcon("preferences-desktop-locale", QStyle::SP_DesktopIcon),
                                t("prefs.general.language.title"), t("prefs.general.language.description"),
                                languages));
    column->addWidget(new SettingsSection(t("prefs.general.basicHeader"), {}, basic));

    // The remote-control switch and the access it needs.
    auto* remote = settingsSwitch(
        "remoteControlSwitch", t("prefs.general.remoteControl.description"), general.remoteControlEnabled,
        [this](bool on) { send(PreferencesIntent{.kind = IntentKind::setRemoteControl, .value = on}); });
    std::vector<QWidget*> remoteRows{ordinaryRow(new PreferenceIcon("input-mouse", QStyle::SP_ArrowRight),
                                                 t("prefs.general.remoteControl.description"), {}, remote, 8),
                                     new SettingsSectionDivider};
    if (general.accessibilityGranted) {
        auto* granted = ordinaryRow(new PreferenceIcon("emblem-ok", QStyle::SP_DialogApplyButton),
                                    t("prefs.general.remoteControl.accessibilityGranted"), {}, nullptr, 10);
        granted->setObjectName("accessGranted");
        remoteRows.push_back(granted);
    } else {
        auto* authorize = settingsButton("authorizeButton", t("common.authorize"));
        QObject::connect(authorize, &QPushButton::clicked, this,
                         [this] { send({.kind = IntentKind::requestAccessibility}); });
        auto* missing =
            ordinaryRow(new PreferenceIcon("dialog-warning", QStyle::SP_MessageBoxWarning),
                        t("prefs.permissions.accessibility.title"),
                        general.remoteInputNote.empty() ? t("prefs.general.remoteControl.accessibilityNote")
                                                        : qt(general.remoteInputNote),
                        authorize, 10);
        missing->setObjectName("accessMissing");
        remoteRows.push_back(missing);
    }
    for (const auto& permission : general.permissions) {
        auto* state =
            statusMarkLabel(permission.granted ? StatusMark::ok : StatusMark::warning,
                            permission.granted ? toneColour(TextTone::success, QGuiApplication::palette())
                                               : toneColour(TextTone::warning, QGuiApplication::palette()));
        auto* row = ordinaryRow(nullptr, qt(permission.title), qt(permission.detail), state, 6);
        row->setObjectName(permission.granted ? "permissionGranted" : "permissionMissing");
        remoteRows.push_back(row);
    }
    if (!general.saveError.empty()) {
        auto* error = preferencesLabel(qt(general.saveError), "color: {danger}; padding: 0 16px 10px 16px;");
        error->setObjectName("saveError");
        remoteRows.push_back(error);
    }
    column->addWidget(new SettingsSection(t("prefs.general.remoteControl"), {}, remoteRows));

    // Device management.
    auto* manage = settingsButton("manageDevicesButton", t("prefs.general.manageDevices"));
    QObject::connect(manage, &QPushButton::clicked, this,
                     [this] { send({.kind = IntentKind::showPairingWindow}); });
    auto* count = ordinaryRow(new PreferenceIcon("phone", QStyle::SP_ComputerIcon),
                              t("prefs.general.pairedDevicesLabel"), qt(general.deviceCount), manage, 10);
    count->setObjectName("pairedDevices");
    auto* actions = new QWidget;
    auto* actionsBox = new QVBoxLayout(actions);
    actionsBox->setContentsMargins(16, 11, 16, 11);
    // The two buttons side by side, or the reset under the code button in a narrow window.
    auto* actionsLayout = new QtFittingRow(12, 8);
    actionsBox->addWidget(actionsLayout);
    auto* showCode = settingsButton("showQRCodeButton", t("menu.pairing.showQRCode"));
    showCode->setDefault(true);
    QObject::connect(showCode, &QPushButton::clicked, this,
                     [this] { send({.kind = IntentKind::showPairingWindow}); });
    auto* reset = settingsButton("resetPairingsButton", t("prefs.general.resetAllPairings"));
    reset->setFlat(true);
    setTonedStyleSheet(reset, "color: {danger};");
    QObject::connect(reset, &QPushButton::clicked, this,
                     [this] { send({.kind = IntentKind::resetPairings}); });
    actionsLayout->add(showCode);
    actionsLayout->addStretch();
    actionsLayout->add(reset);
    std::vector<QWidget*> devices{count, new SettingsSectionDivider, actions};
    if (general.downloadURL) {
        // The button opens a web page: the themed "opens elsewhere" icon says so, not a character
        // a screen reader would read as part of its name.
        auto* link = settingsButton("downloadQuillonLink", t("prefs.general.downloadQuillon"));
        link->setIcon(QIcon::fromTheme("external-link-symbolic", QIcon::fromTheme("go-next")));
        link->setFlat(true);
        setTonedStyleSheet(link, "text-align: left; padding: 7px 16px; font-weight: 500;");
        link->setCursor(Qt::PointingHandCursor);
        QObject::connect(link, &QPushButton::clicked, this, [this, address = *general.downloadURL] {
            send(PreferencesIntent{.kind = IntentKind::openAddress, .address = address});
        });
        devices.push_back(new SettingsSectionDivider);
        devices.push_back(link);
    }
    column->addWidget(new SettingsSection(t("prefs.general.deviceManagementHeader"), {}, devices));

    // The video player's play-log access.
    auto* youku = new QWidget;
    auto* youkuLayout = new QVBoxLayout(youku);
    youkuLayout->setContentsMargins(16, 16, 16, 16);
    youkuLayout->setSpacing(12);
    youkuLayout->addWidget(ordinaryRow(new PreferenceIcon("media-playback-start", QStyle::SP_MediaPlay),
                                       qt(general.youkuState), t("prefs.youku.state.description"), nullptr, 0,
                                       "youkuState"));
    if (!general.youkuFolder.empty()) {
        // A path reads left to right in any language, and can be copied from here.
        auto* folder = preferencesLabel(qt(general.youkuFolder), secondaryText());
        folder->setObjectName("youkuFolder");
        folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
        folder->setLayoutDirection(Qt::LeftToRight);
        folder->setProperty("leftToRight", true);
        youkuLayout->addWidget(folder);
    }
    if (!general.youkuError.empty()) {
        auto* error = preferencesLabel(qt(general.youkuError), "color: {danger};");
        error->setObjectName("youkuError");
        youkuLayout->addWidget(error);
    }
    if (general.youkuShowsChoose) {
        auto* choose = settingsButton("youkuChoose", qt(general.youkuChooseTitle));
        choose->setEnabled(general.youkuChooseEnabled);
        QObject::connect(choose, &QPushButton::clicked, this,
                         [this] { send({.kind = IntentKind::youkuChooseFolder}); });
        youkuLayout->addWidget(choose);
    }
    if (general.youkuShowsUseDefault) {
        auto* useDefault = settingsButton("youkuUseDefault", t("prefs.youku.state.useDefault"));
        QObject::connect(useDefault, &QPushButton::clicked, this,
                         [this] { send({.kind = IntentKind::youkuUseDefault}); });
        youkuLayout->addWidget(useDefault);
    }
    if (general.youkuShowsDisable) {
        auto* disable = settingsButton("youkuDisable", t("prefs.youku.state.disable"));
        QObject::connect(disable, &QPushButton::clicked, this,
                         [this] { send({.kind = IntentKind::youkuDisable}); });
        youkuLayout->addWidget(disable);
    }
    column->addSpacing(16);
    column->addWidget(new SettingsSection(t("prefs.youku.state.title"), {}, {youku}));

    // Other actions, under a red title.
    auto* other = new QWidget;
    auto* otherBox = new QVBoxLayout(other);
    otherBox->setContentsMargins(16, 16, 16, 16);
    auto* otherLayout = new QtFittingRow(10, 8);
    otherBox->addWidget(otherLayout);
    auto* clear = settingsButton("clearDataButton", t("prefs.general.clearData"));
    clear->setEnabled(general.clearDataEnabled);
    QObject::connect(clear, &QPushButton::clicked, this, [this] { send({.kind = IntentKind::clearData}); });
    auto* quit = settingsButton("quitButton", t("prefs.general.quit"));
    QObject::connect(quit, &QPushButton::clicked, this, [this] { send({.kind = IntentKind::quit}); });
    otherLayout->add(clear);
    otherLayout->addStretch();
    otherLayout->add(quit);
    column->addWidget(
        new SettingsSection(t("prefs.general.otherActions"), QColor(0xd7, 0x00, 0x15), {other}));
    return frame.finish();
}

}  // namespace orvanta
