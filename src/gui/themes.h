// The look of the application: the palette, fonts by role and the named
// widget styles ("Muted.TLabel", "Primary.TButton", ...) that apply_theme
// installs application-wide.
//
// A named style is carried by a widget as the dynamic property "qstyle" and
// becomes style-sheet rules selected on it. A widget that names no style gets
// the rules of its kind (every QLabel is a "TLabel"); a variant is emitted
// after its kind, so it only overrides what it sets.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

class QColor;
class QFont;
class QString;
class QWidget;

namespace quillora {

/// Role name -> colour as "#RRGGBB".
extern const std::map<std::string, std::string, std::less<>> COLORS;

/// A font by role: family, size and whether it is bold. The size is in points
/// of the design, which was drawn where a point is a logical pixel; every
/// platform shows it as that many logical pixels (Linux would otherwise make
/// a point 1.33 pixels and the window overflow). The family is not checked
/// against the installed fonts; the toolkit substitutes.
struct FontDescription {
    std::string family;
    int size = 13;
    bool bold = false;
    bool operator==(const FontDescription&) const = default;
};

/// The font of a role; any other name (the empty one included) gives
/// Helvetica 13 normal.
FontDescription get_font(std::string_view name);

/// The QFont of a description, its size set in logical pixels.
QFont make_qfont(const FontDescription& font);

/// A palette colour; throws std::out_of_range for an unknown role.
QColor theme_color(std::string_view role);

/// Style-sheet declarations for a font: family, size in logical pixels
/// ("13px"), weight.
QString font_css(const FontDescription& font);

/// Name of the dynamic property that carries a widget's style name.
inline constexpr const char* STYLE_PROPERTY = "qstyle";

/// Gives `widget` the named style and re-polishes it so the rules apply now.
void set_style_name(QWidget* widget, const std::string& style);
/// Gives a widget being built, not polished yet, the named style; its first
/// polish applies the rules. Saves set_style_name's polish, which that first
/// polish would repeat.
void name_style(QWidget* widget, const std::string& style);
/// The style a widget names, or the empty string.
std::string style_name(const QWidget* widget);

/// One named style: its name and the complete style-sheet rules it installs
/// (plain options first, then the rules per state).
struct ThemeStyle {
    std::string name;
    std::string rules;
};

/// The application's styles in install order. Disabled buttons take the
/// colours of the base theme in force when this is called.
std::vector<ThemeStyle> theme_styles();

/// The toolkit operations apply_theme needs. Each throws an exception whose
/// message is the toolkit's error text when the toolkit refuses.
class StyleEngine {
  public:
    virtual ~StyleEngine() = default;
    virtual void set_base_theme(const std::string& name) = 0;
    virtual void set_background(QWidget* root, const std::string& color) = 0;
    virtual void install(const ThemeStyle& style) = 0;
    /// Puts the styles installed so far into effect, once after the last
    /// install() (also after one failed). Never throws. Does nothing by
    /// default, for engines whose install() takes effect at once.
    virtual void apply_installed() noexcept {}
};

/// The base theme the styles are drawn on.
inline constexpr const char* BASE_THEME = "Fusion";

/// The engine of the running QApplication: base theme via
/// QApplication::setStyle, styles appended to one application style sheet
/// that apply_installed() sets.
class QtStyleEngine : public StyleEngine {
  public:
    void set_base_theme(const std::string& name) override;
    void set_background(QWidget* root, const std::string& color) override;
    void install(const ThemeStyle& style) override;
    void apply_installed() noexcept override;

  private:
    std::string sheet_;
};

/// Selects the base theme, sets `root`'s background to bg_main and installs
/// the styles in order. Refusals are logged as warnings and never reach the
/// caller; the first refused style ends the installs.
void apply_theme(QWidget* root);
void apply_theme(QWidget* root, StyleEngine& engine);

/// Gives `widget` a plain background colour through its palette.
void set_plain_background(QWidget* widget, const std::string& color);

} // namespace quillora
