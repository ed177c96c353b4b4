/*
 * Holds the transport bar's icons as SVG text constants, one for each control button. The bar's
 * play/pause button swaps between kPlay and kPause as playback starts and stops. Each constant is
 * an inline constexpr char array, so every file that includes this header shares one definition.
 */
#pragma once
// The transport bar's icons: SVG documents on a 24 x 24 view box whose only colour is
// "currentColor" (see svg_icon).

namespace vesk::editor::transport_icons {

// Step icons are outlines only (fill none) in currentColor, with a 2.5 stroke like the mark icons
// below.
inline constexpr char kPrevFrame[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
    "stroke='currentColor' stroke-width='2.5' stroke-linecap='round' stroke-linejoin='round'>"
    "<path d='M19 12H5'/><path d='M11 6l-6 6 6 6'/></svg>";

inline constexpr char kNextFrame[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
    "stroke='currentColor' stroke-width='2.5' stroke-linecap='round' stroke-linejoin='round'>"
    "<path d='M5 12h14'/><path d='M13 6l6 6-6 6'/></svg>";

// The keyframe pair uses a thinner stroke (2) than the frame-step and mark icons.
inline constexpr char kPrevKeyframe[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
    "stroke='currentColor' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>"
    "<circle cx='6.5' cy='12' r='3.5'/><path d='M10 12h12'/><path d='M16 12v4'/>"
    "<path d='M20 12v4'/></svg>";

inline constexpr char kNextKeyframe[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
    "stroke='currentColor' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>"
    "<circle cx='17.5' cy='12' r='3.5'/><path d='M14 12H2'/><path d='M8 12v4'/>"
    "<path d='M4 12v4'/></svg>";

// Mark in and mark out are outline icons with the same 2.5 stroke as the frame steps.
inline constexpr char kMarkIn[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
    "stroke='currentColor' stroke-width='2.5' stroke-linecap='round' stroke-linejoin='round'>"
    "<path d='M10 4H5v16h5'/><path d='M15 4v16'/></svg>";

inline constexpr char kMarkOut[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
    "stroke='currentColor' stroke-width='2.5' stroke-linecap='round' stroke-linejoin='round'>"
    "<path d='M14 4h5v16h-5'/><path d='M9 4v16'/></svg>";

// Play and pause are filled shapes rather than outlines. The bar shows one or the other on the
// same button.
inline constexpr char kPlay[] = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                                "<path fill='currentColor' d='M7 4.5v15L20 12z'/></svg>";

inline constexpr char kPause[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<rect fill='currentColor' x='6' y='4.5' width='4' height='15' rx='1'/>"
    "<rect fill='currentColor' x='14' y='4.5' width='4' height='15' rx='1'/></svg>";

} // namespace vesk::editor::transport_icons
