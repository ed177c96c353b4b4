#pragma once
// Keyframe maps turned into ffmpeg filter text: a per-frame step expression, and
// sendcmd scripts that change a filter's options at the key times. A value holds from
// its key time until the next key; nothing is interpolated. Pure text work.

#include "model/project_clip.h"

#include <QList>
#include <QString>

namespace vesk::editor {

// One timed option change of a sendcmd script.
struct SendCmdEntry
{
    double t = 0.0; // seconds, clip-relative, as in the keyframe map
    QString name;   // option of the target filter, e.g. "brightness" or "rs"
    double value = 0.0;
};

// Nested step expression over the filter's frame time `t`:
// {1: 2, 3: 5}, base 1, 4 decimals -> if(lt(t,1.0000),1.0000,if(lt(t,3.0000),2.0000,5.0000)).
// An empty map gives the base value alone.
QString keyframed_expr(const KeyframeMap& keys, double base, int decimals);

// The colorbalance option values the clip's colour settings map to, shared by the
// static filter and the keyframe scripts so both read a value alike.
// A lift in percent: value / 100 within [-1, 1].
double lift_option(double lift_pct);
// A gain factor: value - 1 within [-1, 1].
double gain_option(double gain);
// The highlight shift of a temperature or tint: value / 200 within [-0.5, 0.5].
double balance_share(double value);

// One entry per key, value unchanged.
void append_sendcmd_entries(QList<SendCmdEntry>& entries, const KeyframeMap& keys,
                            const QString& name);
// One entry per key, value / 100 clamped to [-1, 1] (a lift in percent).
void append_lift_entries(QList<SendCmdEntry>& entries, const KeyframeMap& keys,
                         const QString& name);
// One entry per key, value - 1 clamped to [-1, 1] (a gain factor).
void append_gain_entries(QList<SendCmdEntry>& entries, const KeyframeMap& keys,
                         const QString& name);

// Sendcmd script for the clip's eq filter, addressed to `target` (the filter's type
// name "eq", or its instance name "eq@<name>" so that only this clip's filter is
// changed). Empty when none of the six eq keyframe maps has a key.
QString eq_keyframe_commands(const ClipEffects& effects,
                             const QString& target = QStringLiteral("eq"));

// Sendcmd script for the clip's colorbalance filter (lift, gain, temperature, tint),
// addressed to `target`. Empty when none of the eight maps has a key.
QString color_keyframe_commands(const ClipEffects& effects,
                                const QString& target = QStringLiteral("colorbalance"));

} // namespace vesk::editor
