// The "Application Settings" window over a running main component, in 30 Hz
// frames (33.3 ms):
// - opening it and painting each of its nine pages once (bound: 6 frames);
// - a theme switch with the main window and the settings window open, their
//   repaint included (bound: 3 frames);
// - one settings write from a page (the Instance page's switch, which writes
//   "allowMultipleInstances" to the settings file), as a share of a frame.
// Run under a display (Xvfb).

#include "BenchSupport.h"

#include "app/MainComponent.h"
#include "platform/AppDataPaths.h"
#include "platform/X11WindowManagerAtoms.h"
#include "settings/SettingsView.h"
#include "settings/StartupPage.h"
#include "ui/ThemePalette.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

namespace
{
using namespace plinova;

constexpr double frameMs = 1000.0 / 30.0;

// A bare X server answers some of the framework's window property requests
// with harmless errors; Xlib's default handler would end the program.
int ignoreSettingsBenchXError (Display*, XErrorEvent*) { return 0; }

void installForgivingSettingsBenchXErrorHandler()
{
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (x11, "XSetErrorHandler")))
            setHandler (ignoreSettingsBenchXError);
}

struct SettingsRig
{
    SettingsRig()
    {
        // A bare Xvfb has no window manager to make the atoms the windows need.
        internWindowManagerAtoms();
        installForgivingSettingsBenchXErrorHandler();
        bench::initialiseQuietFrameworkOnce();
        installForgivingSettingsBenchXErrorHandler(); // the framework may have set its own
        setAppDataFolderOverride (bench::benchFolder ("settings-window"));
        main = std::make_unique<MainComponent> (juce::File());
        pumpUntil ([this] { return main->currentSetFile().isNotEmpty(); });
        window.setContentNonOwned (main.get(), false);
        window.setBounds (0, 0, 1280, 800);
        window.setUsingNativeTitleBar (true);
        window.addToDesktop();
        window.setVisible (true);
    }

    ~SettingsRig()
    {
        window.clearContentComponent();
        main.reset();
    }

    static void pumpUntil (const std::function<bool()>& done, int maxLoops = 3000)
    {
        for (int i = 0; i < maxLoops && ! done(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    static juce::DialogWindow* settingsWindow()
    {
        return dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    }

    SettingsView* open()
    {
        main->showSettingsMenu();
        auto* dialog = settingsWindow();
        return dialog != nullptr ? dynamic_cast<SettingsView*> (dialog->getContentComponent()) : nullptr;
    }

    static void close()
    {
        delete settingsWindow();
    }

    std::unique_ptr<MainComponent> main;
    juce::DocumentWindow window { "Plinova", juce::Colours::black, 0, false };
};

SettingsRig& rig()
{
    static auto* instance = new SettingsRig();
    return *instance;
}

void BM_OpenSettingsWindowAndPaintEveryPage (benchmark::State& state)
{
    auto& r = rig();
    double worstMs = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto* view = r.open();
        if (view == nullptr)
        {
            state.SkipWithError ("the window did not open");
            break;
        }
        for (int i = 0; i < view->tabNames().size(); ++i)
        {
            view->selectTab (i);
            auto image = view->createComponentSnapshot (view->getLocalBounds());
            benchmark::DoNotOptimize (image);
        }
        worstMs = std::max (worstMs, juce::Time::getMillisecondCounterHiRes() - start);
        state.PauseTiming();
        SettingsRig::close();
        state.ResumeTiming();
    }
    state.counters["worst_frames"] = worstMs / frameMs;
    state.counters["bound_frames"] = 6.0;
}
BENCHMARK (BM_OpenSettingsWindowAndPaintEveryPage)->Unit (benchmark::kMillisecond)->Iterations (10);

void BM_ApplyThemeWithBothWindowsOpen (benchmark::State& state)
{
    auto& r = rig();
    auto* view = r.open();
    if (view == nullptr)
    {
        state.SkipWithError ("the window did not open");
        return;
    }
    view->selectTab (view->indexOf ("Appearance"));
    bool light = false;
    double worstMs = 0.0;
    for (auto _ : state)
    {
        light = ! light;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        r.main->applyTheme (light ? themeIds::light : themeIds::dark);
        // The repaint the switch asked for, of both windows.
        auto mainImage = r.main->createComponentSnapshot (r.main->getLocalBounds());
        auto viewImage = view->createComponentSnapshot (view->getLocalBounds());
        benchmark::DoNotOptimize (mainImage);
        benchmark::DoNotOptimize (viewImage);
        worstMs = std::max (worstMs, juce::Time::getMillisecondCounterHiRes() - start);
    }
    r.main->applyTheme (themeIds::dark);
    SettingsRig::close();
    state.counters["worst_frames"] = worstMs / frameMs;
    state.counters["bound_frames"] = 3.0;
}
BENCHMARK (BM_ApplyThemeWithBothWindowsOpen)->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_SettingsWriteFromInstancePage (benchmark::State& state)
{
    auto& r = rig();
    auto* view = r.open();
    auto* page = view != nullptr ? dynamic_cast<StartupPage*> (view->page (view->indexOf ("Instance"))) : nullptr;
    if (page == nullptr)
    {
        state.SkipWithError ("no Instance page");
        return;
    }
    double worstMs = 0.0, totalMs = 0.0;
    int64_t count = 0;
    for (auto _ : state)
    {
        auto& toggle = page->allowToggle();
        toggle.setToggleState (! toggle.getToggleState(), juce::dontSendNotification);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        toggle.onClick();
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        worstMs = std::max (worstMs, ms);
        totalMs += ms;
        ++count;
    }
    SettingsRig::close();
    state.counters["mean_frame_share"] = count > 0 ? totalMs / (double) count / frameMs : 0.0;
    state.counters["worst_frame_share"] = worstMs / frameMs;
}
BENCHMARK (BM_SettingsWriteFromInstancePage)->Unit (benchmark::kMicrosecond)->Iterations (200);
} // namespace
