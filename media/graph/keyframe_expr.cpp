/*
 * Turns keyframe maps into ffmpeg filter text. keyframed_expr nests one if(lt(t,...)) per key into
 * a step expression, while the append helpers turn each key into a timed SendCmdEntry, passing
 * lift and gain through the same clamps the static colorbalance values use. eq_keyframe_commands
 * and color_keyframe_commands gather the entries of several maps into one list, and write_script
 * sorts that list by time and joins it into a single sendcmd script for one target.
 */
#include "media/graph/keyframe_expr.h"

#include "platform/number_format.h"

#include <algorithm>

namespace vesk::editor {

using vesk::platform::fixed;

QString keyframed_expr(const KeyframeMap& keys, double base, int decimals)
{
    if (keys.empty())
        return fixed(base, decimals);
    QString expr;
    // `prev` is the value in force before each key time: `base` before the first key, then each
    // key's value. With {1: 2, 3: 5} and base 1 this writes "if(lt(t,1),1," and "if(lt(t,3),2,",
    // then "5" and two ')'.
    double prev = base;
    for (const auto& [t, v] : keys) {
        expr += QStringLiteral("if(lt(t,") + fixed(t, decimals) + QStringLiteral("),") +
                fixed(prev, decimals) + QLatin1Char(',');
        prev = v;
    }
    expr += fixed(prev, decimals);
    // One closing parenthesis for each if() opened in the loop.
    expr += QString(static_cast<int>(keys.size()), QLatin1Char(')'));
    return expr;
}

double lift_option(double lift_pct)
{
    // A lift of 150 % gives 1.5, clamped to 1.
    return std::clamp(lift_pct / 100.0, -1.0, 1.0);
}

double gain_option(double gain)
{
    return std::clamp(gain - 1.0, -1.0, 1.0);
}

double balance_share(double value)
{
    return std::clamp(value / 200.0, -0.5, 0.5);
}

void append_sendcmd_entries(QList<SendCmdEntry>& entries, const KeyframeMap& keys,
                            const QString& name)
{
    for (const auto& [t, v] : keys)
        entries.append(SendCmdEntry{t, name, v});
}

void append_lift_entries(QList<SendCmdEntry>& entries, const KeyframeMap& keys, const QString& name)
{
    for (const auto& [t, v] : keys)
        entries.append(SendCmdEntry{t, name, lift_option(v)});
}

void append_gain_entries(QList<SendCmdEntry>& entries, const KeyframeMap& keys, const QString& name)
{
    for (const auto& [t, v] : keys)
        entries.append(SendCmdEntry{t, name, gain_option(v)});
}

namespace {

// "<t> <target> <option> <value>;..." in ascending time.
QString write_script(QList<SendCmdEntry> entries, const QString& target)
{
    if (entries.isEmpty())
        return QString();
    // The stable sort keeps entries with equal times in the order they were appended.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SendCmdEntry& a, const SendCmdEntry& b) { return a.t < b.t; });
    QStringList commands;
    commands.reserve(entries.size());
    for (const SendCmdEntry& e : entries)
        commands.append(fixed(e.t, 3) + QLatin1Char(' ') + target + QLatin1Char(' ') + e.name +
                        QLatin1Char(' ') + fixed(e.value, 3));
    return commands.join(QLatin1Char(';'));
}

} // namespace

QString eq_keyframe_commands(const ClipEffects& fx, const QString& target)
{
    QList<SendCmdEntry> entries;
    append_sendcmd_entries(entries, fx.brightness_keyframes, QStringLiteral("brightness"));
    append_sendcmd_entries(entries, fx.contrast_keyframes, QStringLiteral("contrast"));
    append_sendcmd_entries(entries, fx.saturation_keyframes, QStringLiteral("saturation"));
    append_sendcmd_entries(entries, fx.gamma_r_keyframes, QStringLiteral("gamma_r"));
    append_sendcmd_entries(entries, fx.gamma_g_keyframes, QStringLiteral("gamma_g"));
    append_sendcmd_entries(entries, fx.gamma_b_keyframes, QStringLiteral("gamma_b"));
    return write_script(entries, target);
}

QString color_keyframe_commands(const ClipEffects& fx, const QString& target)
{
    QList<SendCmdEntry> entries;
    append_lift_entries(entries, fx.lift_r_keyframes, QStringLiteral("rs"));
    append_lift_entries(entries, fx.lift_g_keyframes, QStringLiteral("gs"));
    append_lift_entries(entries, fx.lift_b_keyframes, QStringLiteral("bs"));
    append_gain_entries(entries, fx.gain_r_keyframes, QStringLiteral("rh"));
    append_gain_entries(entries, fx.gain_g_keyframes, QStringLiteral("gh"));
    append_gain_entries(entries, fx.gain_b_keyframes, QStringLiteral("bh"));
    // Temperature shifts red and blue highlights by opposite amounts: 40 gives rh 0.2 and bh -0.2.
    // These sit beside any gain_r or gain_b entries at the same time.
    for (const auto& [t, v] : fx.temperature_keyframes) {
        const double a = balance_share(v);
        entries.append(SendCmdEntry{t, QStringLiteral("rh"), a});
        entries.append(SendCmdEntry{t, QStringLiteral("bh"), -a});
    }
    // Tint lowers green highlights only: 100 gives gh -0.5.
    for (const auto& [t, v] : fx.tint_keyframes) {
        const double a = balance_share(v);
        entries.append(SendCmdEntry{t, QStringLiteral("gh"), -a});
    }
    return write_script(entries, target);
}

} // namespace vesk::editor
