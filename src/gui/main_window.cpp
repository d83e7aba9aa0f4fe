// The window shell: construction, the event loop, menus, the language
// switch, the wheel rule and the state shown by the step indicator and the
// sign button. The cards, their handlers and the signing run live beside it.
#include "main_window.h"

#include "announce.h"


#include "batch_texts.h"

#include "application.h"
#include "compat.h"
#include "config.h"
#include "emoji_text.h"
#include "first_frame.h"
#include "main_window_kit.h"
#include "settings.h"
#include "step_indicator.h"
#include "translations.h"
#include "trusted_lists_update_dialog.h"
#include "ui_seam.h"
#include "workflow_logic.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QPointer>
#include <QUrl>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

#include <cmath>
#include <stdexcept>

namespace quillora {

using namespace window_kit;

long long round_half_to_even(double value) {
    // nearbyint follows the rounding mode: round-half-to-even, the default,
    // which nothing in this program changes.
    return static_cast<long long>(std::nearbyint(value));
}

std::string position_status_text(const SelectedPosition& position) {
    if (!position.field_name.empty())
        return t("position_field", {{"name", position.field_name}, {"page", std::to_string(position.page + 1)}});
    const std::string x = std::to_string(round_half_to_even(position.x));
    const std::string y = std::to_string(round_half_to_even(position.y));
    std::string place;
    if (!position.page_from_end)
        place = t("page") + " " + std::to_string(position.page + 1) + ", (" + x + ", " + y + ")";
    else if (position.page == 0)
        place = t("position_last_page", {{"x", x}, {"y", y}});
    else
        place = t("position_page_from_end", {{"page", std::to_string(position.page + 1)}, {"x", x}, {"y", y}});
    return place + box_fit_note(position, SIGNATURE_WIDTH, SIGNATURE_HEIGHT);
}

int wheel_steps(int delta) {
    if (delta > 0)
        return 1;
    if (delta < 0)
        return -1;
    return 0;
}

// Application-wide wheel rule and the close watcher of the event loop.
// The local files of a drag, in its order; empty when it carries anything
// else, so that only files are taken.
std::vector<std::string> dropped_files(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

class QuilloraAppEvents : public QObject {
  public:
    explicit QuilloraAppEvents(QuilloraApp& app) : app_(app) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            // QWidgetWindow sees the event before the widget does; only the
            // widget delivery counts.
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget)
                return false;
            auto* wheel = static_cast<QWheelEvent*>(event);
            const int delta = wheel->angleDelta().y();
            if (app_.root && widget->window() == app_.root.get()) {
                // In the main window the rule is the only wheel handling:
                // accepted here, the event goes no further.
                app_._on_mousewheel(delta);
                wheel->accept();
                return true;
            }
            // Other windows keep their own wheel handling and scroll the
            // content as well. An event they ignore climbs the parents as the
            // same delivery: count it once.
            const bool repeat = wheel == last_event_ && wheel->timestamp() == last_timestamp_ &&
                                wheel->globalPosition() == last_position_;
            last_event_ = wheel;
            last_timestamp_ = wheel->timestamp();
            last_position_ = wheel->globalPosition();
            if (!repeat)
                app_._on_mousewheel(delta);
            return false;
        }
        if ((event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) &&
            watched == app_.root.get()) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (dropped_files(drag->mimeData()).empty())
                return false;
            drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop && watched == app_.root.get()) {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::vector<std::string> paths = dropped_files(drop->mimeData());
            if (paths.empty())
                return false;
            drop->acceptProposedAction();
            // Not while a run is going: its documents are fixed.
            if (app_.progress->isHidden())
                app_.open_documents(paths);
            return true;
        }
        if (event->type() == QEvent::Close && watched == app_.root.get() && app_.loop_)
            app_.loop_->quit();
        return false;
    }

  private:
    QuilloraApp& app_;
    const QWheelEvent* last_event_ = nullptr;
    quint64 last_timestamp_ = 0;
    QPointF last_position_;
};

QuilloraApp::QuilloraApp() : QuilloraApp(load_settings()) {}

QuilloraApp::QuilloraApp(const Settings& settings) {
    // Widgets without a QApplication end the process; report it as an error instead.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("The main window needs a running QApplication");
    // Window shell.
    root = std::make_unique<QMainWindow>();
    root->setObjectName("root");
    root->setWindowTitle(tq("app_title"));
    root->resize(800, 700);
    root->setMinimumSize(750, 600);
    // First of the window's after-first-frame work, so the time is taken
    // before the rest runs.
    report_first_frame(root.get());
    set_plain_background(root.get(), color("bg_main"));
    apply_theme(root.get());

    _create_menu();
    _create_widgets(settings);

    auto events = std::make_unique<QuilloraAppEvents>(*this);
    qApp->installEventFilter(events.get());
    root->setAcceptDrops(true);
    root->installEventFilter(events.get());
    events_ = std::move(events);
    signing_link_ = std::make_shared<SigningLink>(SigningLink{this});

    _restore_last_certificate(settings);
    _update_step();
    _refresh_trusted_lists_when_stale(settings);
}

QuilloraApp::~QuilloraApp() {
    // Outcomes still on their way find the link gone and are dropped.
    signing_link_.reset();
    events_.reset();
    root.reset();
}

int QuilloraApp::run() {
    root->show();
    QEventLoop loop;
    loop_ = &loop;
    const int status = loop.exec();
    loop_ = nullptr;
    return status;
}

std::string QuilloraApp::lang_var() const { return lang_combo->currentText().toStdString(); }
void QuilloraApp::set_lang_var(const std::string& code) { lang_combo->setCurrentText(q(code)); }
std::string QuilloraApp::status_var() const { return status_label->text().toStdString(); }
void QuilloraApp::set_status_var(const std::string& text) {
    set_text(status_label, q(text));
    name_changed(status_label);
}
bool QuilloraApp::show_pass_var() const { return show_checkbox->isChecked(); }
bool QuilloraApp::remember_cert_var() const { return remember_cert_cb->isChecked(); }
std::string QuilloraApp::tsa_var() const { return tsa_combo->currentText().toStdString(); }
bool QuilloraApp::lock_doc_var() const { return lock_checkbox->isChecked(); }
bool QuilloraApp::ltv_var() const { return ltv_checkbox->isEnabled() && ltv_checkbox->isChecked(); }

void QuilloraApp::_create_menu() {
    menubar = root->menuBar();
    menubar->setObjectName("menubar");
    // The same label in every language.
    app_menu = menubar->addMenu(QStringLiteral("Quillora"));
    app_menu->setObjectName("app_menu");
    about_action = app_menu->addAction(tq("menu_about"));
    about_action->setObjectName("about_action");
    // A plain entry of this menu everywhere: macOS would otherwise move it
    // into its own application menu and leave this one empty.
    about_action->setMenuRole(QAction::NoRole);
    QObject::connect(about_action, &QAction::triggered, root.get(), [this] { _show_about(); });
    trusted_lists_action = app_menu->addAction(tq("tl_update_action"));
    trusted_lists_action->setObjectName("trusted_lists_action");
    trusted_lists_action->setMenuRole(QAction::NoRole);
    QObject::connect(trusted_lists_action, &QAction::triggered, root.get(),
                     [this] {
                         // One update at a time: a second would fetch the same lists again.
                         trusted_lists_action->setEnabled(false);
                         QPointer<QAction> action(trusted_lists_action);
                         (new TrustedListsUpdateDialog(root.get(), get_language(),
                                                       [action, link = std::weak_ptr<SigningLink>(signing_link_)] {
                                                           if (action)
                                                               action->setEnabled(true);
                                                           // The open document, judged by the new lists.
                                                           if (const auto alive = link.lock(); alive && alive->app->pdf_path)
                                                               alive->app->_check_signatures();
                                                       }))->show();
                     });

    help_menu = menubar->addMenu(tq("menu_help"));
    help_menu->setObjectName("help_menu");
    website_action = help_menu->addAction(tq("menu_website"));
    website_action->setObjectName("website_action");
    website_action->setMenuRole(QAction::NoRole);
    QObject::connect(website_action, &QAction::triggered, root.get(), [this] { _open_website(); });
}

void QuilloraApp::_change_language() {
    const std::string code = lang_var();
    set_language(code);
    Settings changes = Settings::object();
    changes["language"] = code;
    save_settings(changes);
    install_qt_translations(get_language());
    _update_all_texts();
}

void QuilloraApp::_update_all_texts() {
    root->setWindowTitle(tq("app_title"));
    about_action->setText(tq("menu_about"));
    help_menu->setTitle(tq("menu_help"));
    website_action->setText(tq("menu_website"));
    trusted_lists_action->setText(tq("tl_update_action"));
    step_indicator->update_texts();

    set_text(pdf_title, tq("section_pdf"));
    set_text(cert_title, tq("section_certificate"));
    set_text(pos_title, tq("section_position"));
    set_text(tsa_title, tq("section_tsa"));

    set_text(lock_checkbox, tq("lock_document"));
    set_text(ltv_checkbox, tq("long_term_validation"));
    set_text(lock_hint, tq("lock_document_hint"));

    set_text(cert_label, tq("certificate"));
    set_text(key_label, tq("private_key"));
    _show_identity_mode();
    set_text(show_checkbox, tq("show"));
    set_text(remember_cert_cb, tq("remember_certificate"));
    set_text(server_label, tq("server"));
    tsa_combo->setItemText(tsa_combo->count() - 1, tq("tsa_other"));
    tsa_combo->setAccessibleName(server_label->text());

    set_text(pdf_btn, tq("select_pdf"));
    set_text(cert_btn, tq("select"));
    set_text(token_btn, tq("from_card_or_keychain"));
    set_text(key_btn, tq("select"));
    set_text(pos_btn, tq("select_position"));
    set_text(appearance_btn, tq("appearance_button"));
    set_text(sign_btn, q(emoji(PEN) + "  " + t("sign_pdf")));

    // Only statuses that report nothing chosen; their styles stay.
    if (!pdf_path)
        set_text(pdf_status, tq("no_file_selected"));
    else if (pdf_paths.size() > 1)
        set_text(pdf_status, q(chosen_documents_text(pdf_paths.size(), get_language())));
    if (!cert_path)
        set_text(cert_status, tq("not_selected"));
    if (!key_path)
        set_text(key_status, cert_path && is_pkcs12_path(*cert_path) ? tq("not_needed_p12")
                                                                      : tq("not_selected"));
    if (!signature_position)
        set_text(pos_status, tq("position_not_selected"));
    _show_signatures_line();

    _update_sign_button();
}

void QuilloraApp::_show_about() {
    ui_prompter().information(root.get(), t("menu_about"),
                              std::string("Quillora v1.0\n\nDigital PDF Signing Tool\n") +
                                  WEBSITE_URL);
}

void QuilloraApp::_open_website() {
    // Nothing to tell the user when no browser starts.
    (void)QDesktopServices::openUrl(QUrl(QString::fromLatin1(WEBSITE_URL)));
}

void QuilloraApp::_on_mousewheel(int delta) {
    const int steps = wheel_steps(delta);
    if (steps == 0 || !canvas)
        return;
    QScrollBar* bar = canvas->verticalScrollBar();
    bar->setValue(bar->value() - steps * bar->singleStep());
}

void QuilloraApp::_update_step() {
    current_step = compute_step(pdf_path.has_value(), cert_path.has_value(),
                                signature_position.has_value());
    if (step_indicator)
        step_indicator->set_step(current_step);
    _update_sign_button();
}

void QuilloraApp::_update_sign_button() {
    const GateResult result =
        gate(pdf_path.has_value(), cert_path, key_path.has_value(), signature_position.has_value());
    sign_btn->setEnabled(result.can_sign);
    set_status_var(gate_status_text(result));
}

} // namespace quillora
