/*
 * Builds ffmpeg filter text from a clip's colour settings. eq_filter and color_filter_chain
 * compare each setting with its neutral value and write only what differs; when any of their
 * settings has keyframes they write one named filter with every option set, preceded by a sendcmd
 * whose script is addressed to that same name. through_bt709_rgb and bt709_from_rgb_filter wrap
 * RGB work in explicit BT.709 limited-range conversions that share one set of scale flags.
 * is_neutral_color decides from the text alone whether a colour is a grey.
 */
#include "media/graph/color_filters.h"

#include "media/graph/filter_text.h"
#include "media/graph/keyframe_expr.h"
#include "model/paths.h"
#include "platform/number_format.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vesk::editor {

using vesk::platform::fixed;

namespace {

// Every option number in this file goes through fixed with three places.
QString f3(double v)
{
    return fixed(v, 3);
}

// Only the written value is clamped, to 0.1..10; 0 is written as 0.1 and 25 as 10. The test for a
// changed gamma still uses the raw value.
double written_gamma(double gamma)
{
    return std::clamp(gamma, 0.1, 10.0);
}

// "eq" or "eq@<instance>"; the sendcmd script addresses the same text.
QString filter_name(const char* type, const QString& instance)
{
    // The instance is first reduced to letters, digits and '_'; if nothing is left the bare type
    // is returned, so "c3" gives "eq@c3" and "-" gives "eq".
    const QString name = filter_instance_name(instance);
    QString out = QLatin1String(type);
    if (!name.isEmpty())
        out += QLatin1Char('@') + name;
    return out;
}

// The script is written with numbers, option names and the filter name only, so it
// needs no escaping inside the quotes.
QString with_sendcmd(const QString& script, const QString& filter)
{
    // sendcmd sits just before the filter in the same chain, so its commands reach the named
    // filter that follows it: script S and filter F give sendcmd=c='S',F.
    return QStringLiteral("sendcmd=c='") + script + QStringLiteral("',") + filter;
}

// Exact rounding and full chroma on both sides of an RGB section, so that frames passed
// through unchanged come back with their own values.
const QString kConversionFlags = QStringLiteral("flags=accurate_rnd+full_chroma_int");

// The way back from RGB to BT.709 limited-range YUV uses the same exact rounding flags as the way
// in.
QString yuv_from_rgb()
{
    return QStringLiteral("scale=out_color_matrix=bt709:out_range=tv:") + kConversionFlags;
}

} // namespace

// Gives one of four forms. If any of the six keyframe maps is non-empty, it gives sendcmd plus the
// full named filter. Otherwise it gives the full filter when both groups changed, only the changed
// group when one did, and empty text when neither did. Brightness 0.1 with all gammas at 1 gives
// eq=brightness=0.100:contrast=1.000:saturation=1.000.
QString eq_filter(const ClipEffects& fx, const QString& instance)
{
    const bool keyed = !fx.brightness_keyframes.empty() || !fx.contrast_keyframes.empty() ||
                       !fx.saturation_keyframes.empty() || !fx.gamma_r_keyframes.empty() ||
                       !fx.gamma_g_keyframes.empty() || !fx.gamma_b_keyframes.empty();
    // A gamma within 0.001 of 1 counts as unchanged. The basic settings on the next line are
    // compared exactly, so any difference at all writes them.
    const bool gamma_changed = std::abs(fx.gamma_r - 1.0) > 0.001 ||
                               std::abs(fx.gamma_g - 1.0) > 0.001 ||
                               std::abs(fx.gamma_b - 1.0) > 0.001;
    const bool basic_changed = fx.brightness != 0.0 || fx.contrast != 1.0 || fx.saturation != 1.0;

    // Only a filter that a script changes needs its own name.
    const QString name = keyed ? filter_name("eq", instance) : QStringLiteral("eq");
    // Both groups are always built, so the keyed and full forms carry every option.
    const QString basic = QStringLiteral("brightness=") + f3(fx.brightness) +
                          QStringLiteral(":contrast=") + f3(fx.contrast) +
                          QStringLiteral(":saturation=") + f3(fx.saturation);
    const QString gamma = QStringLiteral("gamma_r=") + f3(written_gamma(fx.gamma_r)) +
                          QStringLiteral(":gamma_g=") + f3(written_gamma(fx.gamma_g)) +
                          QStringLiteral(":gamma_b=") + f3(written_gamma(fx.gamma_b)) +
                          QStringLiteral(":gamma_weight=1.0");
    const QString full = name + QLatin1Char('=') + basic + QLatin1Char(':') + gamma;

    // With any key, the full filter is written whatever the static values are, under the name the
    // script addresses.
    if (keyed)
        return with_sendcmd(eq_keyframe_commands(fx, name), full);
    if (basic_changed && gamma_changed)
        return full;
    if (basic_changed)
        return name + QLatin1Char('=') + basic;
    if (gamma_changed)
        return name + QLatin1Char('=') + gamma;
    return QString();
}

// Without keys, this makes up to three separate colorbalance filters, in the order lift/gain,
// temperature, tint, joined with ",". With keys, it makes a single named colorbalance in which
// temperature and tint are folded into the highlight gains.
QString color_filter_chain(const ClipEffects& fx, const QString& instance)
{
    const bool keyed = !fx.lift_r_keyframes.empty() || !fx.lift_g_keyframes.empty() ||
                       !fx.lift_b_keyframes.empty() || !fx.gain_r_keyframes.empty() ||
                       !fx.gain_g_keyframes.empty() || !fx.gain_b_keyframes.empty() ||
                       !fx.temperature_keyframes.empty() || !fx.tint_keyframes.empty();
    const QString name =
        keyed ? filter_name("colorbalance", instance) : QStringLiteral("colorbalance");
    const auto balance = [&name](double rs, double gs, double bs, double rh, double gh, double bh) {
        return name + QStringLiteral("=rs=") + f3(rs) + QStringLiteral(":gs=") + f3(gs) +
               QStringLiteral(":bs=") + f3(bs) + QStringLiteral(":rh=") + f3(rh) +
               QStringLiteral(":gh=") + f3(gh) + QStringLiteral(":bh=") + f3(bh);
    };
    const double t_share = balance_share(fx.temperature);
    const double n_share = balance_share(fx.tint);

    if (keyed) {
        // Each keyed highlight option is gain minus 1 plus or minus a share, clamped to -1..1.
        // With gain_r 1.2 and a t_share of 0.3, rh is 0.2 + 0.3 = 0.5, and any sum above 1 is
        // written as 1.
        const QString filter =
            balance(lift_option(fx.lift_r), lift_option(fx.lift_g), lift_option(fx.lift_b),
                    std::clamp(fx.gain_r - 1.0 + t_share, -1.0, 1.0),
                    std::clamp(fx.gain_g - 1.0 - n_share, -1.0, 1.0),
                    std::clamp(fx.gain_b - 1.0 - t_share, -1.0, 1.0));
        return with_sendcmd(color_keyframe_commands(fx, name), filter);
    }

    QStringList filters;
    // Lift within 0.001 of 0 and gain within 0.001 of 1 count as unchanged; temperature and tint
    // are tested on their own below.
    const bool balance_changed = std::abs(fx.lift_r) > 0.001 || std::abs(fx.lift_g) > 0.001 ||
                                 std::abs(fx.lift_b) > 0.001 || std::abs(fx.gain_r - 1.0) > 0.001 ||
                                 std::abs(fx.gain_g - 1.0) > 0.001 ||
                                 std::abs(fx.gain_b - 1.0) > 0.001;
    if (balance_changed)
        filters.append(balance(lift_option(fx.lift_r), lift_option(fx.lift_g),
                               lift_option(fx.lift_b), gain_option(fx.gain_r),
                               gain_option(fx.gain_g), gain_option(fx.gain_b)));
    // Temperature moves only the highlights: red by +t_share and blue by -t_share, with green left
    // alone.
    if (std::abs(fx.temperature) > 0.001)
        filters.append(QStringLiteral("colorbalance=rh=") + f3(t_share) + QStringLiteral(":bh=") +
                       f3(-t_share));
    // Tint lowers green highlights by its share.
    if (std::abs(fx.tint) > 0.001)
        filters.append(QStringLiteral("colorbalance=gh=") + f3(-n_share));
    // The result is empty when none of the three groups changed.
    return filters.join(QLatin1Char(','));
}

// An empty path gives no filter.
QString lut3d_filter(const ClipEffects& fx)
{
    if (fx.lut_path.empty())
        return QString();
    // Windows separators become "/", which ffmpeg takes on every platform; the path is
    // then escaped for both parser levels, so no character of it (a quote, a comma)
    // can end the option or the filter: C:\luts\film.cube -> 'C\:/luts/film.cube'.
    QString path = to_qstring(fx.lut_path);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QStringLiteral("lut3d=file=") + filter_option_value(path);
}

// Empty RGB work gives no conversions at all. Otherwise the order is: scale into RGB reading
// BT.709 limited range, the optional format pin, the RGB filters, scale back to BT.709 limited
// range, and then a format choice of 4:2:0 with or without alpha.
QString through_bt709_rgb(const QString& rgb_filters, const QString& rgb_format)
{
    if (rgb_filters.isEmpty())
        return QString();
    QString out = QStringLiteral("scale=in_color_matrix=bt709:in_range=tv:") + kConversionFlags;
    // The pin fixes which RGB layouts may enter the filters, as the clip chain's gbrp|gbrap does;
    // without a pin, scale and the filters negotiate the layout.
    if (!rgb_format.isEmpty())
        out += QStringLiteral(",format=") + rgb_format;
    // Allowing yuva420p lets frames that still carry an alpha plane keep it through the conversion
    // back.
    return out + QLatin1Char(',') + rgb_filters + QLatin1Char(',') + yuv_from_rgb() +
           QStringLiteral(",format=yuv420p|yuva420p");
}

// Frames are forced to gbrp before the conversion, so it always reads RGB. The output is plain
// 4:2:0 without alpha.
QString bt709_from_rgb_filter()
{
    return QStringLiteral("format=gbrp,") + yuv_from_rgb() + QStringLiteral(",format=yuv420p");
}

bool is_neutral_color(const QString& color)
{
    const int at = color.indexOf(QLatin1Char('@'));
    const QString base = (at >= 0 ? color.left(at) : color).toLower();
    if (base == QLatin1String("black") || base == QLatin1String("white") ||
        base == QLatin1String("gray") || base == QLatin1String("grey"))
        return true;
    QString hex;
    // The prefix is checked after lowercasing, so "0X" is taken as well.
    if (base.startsWith(QLatin1Char('#')))
        hex = base.mid(1);
    else if (base.startsWith(QLatin1String("0x")))
        hex = base.mid(2);
    // The digits themselves are not checked here, which relies on the colour having been validated
    // before.
    if (hex.size() != 6 && hex.size() != 8)
        return false;
    // Only the three colour pairs are compared, so "1a1a1aff" is neutral whatever its alpha pair
    // says.
    return hex.mid(0, 2) == hex.mid(2, 2) && hex.mid(2, 2) == hex.mid(4, 2);
}

} // namespace vesk::editor
