/*
 * Keeps the logo as SVG text inside the program and parses it anew for each drawable asked for, so
 * no image file is needed.
 */
#include "app/AppLogo.h"

#include "ui/SvgDrawable.h"

namespace plinova
{
// Later shapes paint over earlier ones, so their order matters: the 88-wide square covers the
// middle of the 148-wide one, leaving a band 30 wide, and the bar from x=118 to 230 cuts through
// its right edge at 192.
const char* const appLogoSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256"><defs>)svg"
    R"svg(<linearGradient id="b" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#24242C"/><stop offset="1" stop-color="#141418"/></linearGradient>)svg"
    R"svg(<linearGradient id="r" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#F2584D"/><stop offset="1" stop-color="#CE2C2C"/></linearGradient>)svg"
    R"svg(</defs><rect width="256" height="256" rx="58" fill="url(#b)"/>)svg"
    R"svg(<rect x="44" y="54" width="148" height="148" rx="44" fill="url(#r)"/>)svg"
    R"svg(<rect x="74" y="84" width="88" height="88" rx="30" fill="url(#b)"/>)svg"
    R"svg(<rect x="118" y="98" width="112" height="60" fill="url(#b)"/>)svg"
    R"svg(<path d="M150 100L150 156L198 128Z" fill="url(#r)"/></svg>)svg";

std::unique_ptr<juce::Drawable> createAppLogoDrawable()
{
    return drawableFromSvg (appLogoSvg);
}
} // namespace plinova
