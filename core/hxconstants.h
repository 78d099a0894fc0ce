#pragma once

#include <QRgb>

// Program-wide constants shared by the node model, the toolkit and the transport.
namespace HxConstants {

inline constexpr char DefaultNodeTag[] = "HxNode";

// Opaque greys of equal red, green and blue, lightest first.
inline constexpr QRgb Greys[6] = {qRgb(240, 240, 240), qRgb(200, 200, 200), qRgb(180, 180, 180),
                                  qRgb(128, 128, 128), qRgb(90, 90, 90),    qRgb(50, 50, 50)};
inline constexpr QRgb LabelBackgrounds[3]
    = {qRgb(200, 220, 240), qRgb(80, 110, 125), qRgb(100, 115, 130)};
inline constexpr QRgb DefaultLightColour = qRgb(0, 0, 0);
inline constexpr QRgb DefaultHighlightColour = qRgb(0, 0, 0);
inline constexpr QRgb LookGreys[3]
    = {qRgb(255, 255, 255), qRgb(240, 240, 240), qRgb(225, 225, 225)};

inline constexpr double TransportTimerSeconds = 0.02;

inline constexpr char OrganisationName[] = "Tarnwick";
inline constexpr char ApplicationName[] = "Veltra Orvo Performer";

} // namespace HxConstants
