// The Set settings window and the Bank settings dialog: opening each (build
// and first paint) in 30 Hz frames, against at most 4; the live grid preview
// of a 16 x 16 Bank on four panels, against one 30 Hz frame; and a Cue Pad
// defaults save into another Set's file (cascade, fingerprint, verify)
// against the sqlite3 command-line tool running the same statements, at
// most 1.5 times its time.

#include "BenchSupport.h"

#include "cartwall/BankPanelComponent.h"
#include "cartwall/setsettings/PanelSettingsDialog.h"
#include "cartwall/setsettings/SetSettingsView.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"
#include "ui/PlinovaLookAndFeel.h"
#include "ui/ThemeApplication.h"

#include <benchmark/benchmark.h>

namespace plinova::bench
{
namespace
{
constexpr double frameMs = 1000.0 / 30.0;

void paintOnce (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
}

void BM_OpenSetSettingsWindow (benchmark::State& state)
{
    initialiseQuietFrameworkOnce();
    PlinovaLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    double worst = 0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        SetSettingsView::Actions actions;
        actions.bankRows = [] {
            std::vector<SetSettingsView::BankRow> rows;
            for (int i = 0; i < 40; ++i)
                rows.push_back ({ i, i + 1, "Bank " + juce::String (i + 1), i == 0 });
            return rows;
        };
        actions.deleteBanks = [] (std::vector<int>) {};
        actions.renameSet = [] (const juce::String&) {};
        SetTriggerBinding trigger;
        trigger.setId = "bench";
        trigger.key = "F5";
        SetSettingsView view ("Bench", {}, {}, std::move (actions), "Main", "Phones", {}, trigger);
        applyThemeRecursively (view);
        for (int tab = 0; tab < 5; ++tab)
        {
            view.selectTab (tab);
            paintOnce (view);
        }
        worst = std::max (worst, juce::Time::getMillisecondCounterHiRes() - start);
    }
    state.counters["worst_frames"] = worst / frameMs;
    state.counters["bound_frames"] = 4;
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_OpenSetSettingsWindow)->Unit (benchmark::kMillisecond)->Iterations (20);

void BM_OpenBankSettingsDialog (benchmark::State& state)
{
    initialiseQuietFrameworkOnce();
    PlinovaLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    std::vector<PanelSettingsDialog::GridPreviewCell> cells;
    for (int slot = 0; slot < 256; ++slot)
        cells.push_back ({ slot, 0xFF000000u | (juce::uint32) (slot * 97 % 0xFFFFFF) });
    double worst = 0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        PanelSettingsDialog dialog (16, 16, 0, 0, false, 0, false, AutoColourMode::rainbow, 0xFF3366AAu, {}, {}, {}, {}, {}, {}, {},
                                    {}, {}, {}, {}, {}, cells, "Main", "Phones", 0, -1, 0, 0, {}, {}, {});
        applyThemeRecursively (dialog);
        for (int tab = 0; tab < 6; ++tab)
        {
            dialog.selectTab (tab);
            paintOnce (dialog);
        }
        worst = std::max (worst, juce::Time::getMillisecondCounterHiRes() - start);
    }
    state.counters["worst_frames"] = worst / frameMs;
    state.counters["bound_frames"] = 4;
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
BENCHMARK (BM_OpenBankSettingsDialog)->Unit (benchmark::kMillisecond)->Iterations (20);

// The preview rebuilds the pads of every panel that shows the Bank.
void BM_LiveGridPreview16x16OnFourPanels (benchmark::State& state)
{
    initialiseQuietFrameworkOnce();
    SetModel model;
    model.reset();
    model.banks[0].gridRows = 16;
    model.banks[0].gridCols = 16;
    for (int slot = 0; slot < 256; ++slot)
    {
        auto* cart = model.getOrCreateCart (0, slot);
        cart->name = "Cue " + juce::String (slot);
        cart->filePath = "/tmp/cue.wav";
    }
    std::vector<std::unique_ptr<BankPanelComponent>> panels;
    for (int i = 0; i < 4; ++i)
    {
        panels.push_back (std::make_unique<BankPanelComponent> (model, i, 0, 4, 6));
        panels.back()->setBounds (0, 0, 900, 700);
    }
    double worst = 0;
    bool big = false;
    for (auto _ : state)
    {
        big = ! big;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (auto& panel : panels)
            panel->rebuildPads (big ? 16 : 4, big ? 16 : 4);
        worst = std::max (worst, juce::Time::getMillisecondCounterHiRes() - start);
    }
    state.counters["worst_ms"] = worst;
    state.counters["frame_ms"] = frameMs;
}
BENCHMARK (BM_LiveGridPreview16x16OnFourPanels)->Unit (benchmark::kMillisecond)->Iterations (40);

juce::File makeBenchSet (const juce::File& folder, const juce::String& name)
{
    const auto file = folder.getChildFile (name + ".plinova");
    file.deleteFile();
    SetModel model;
    model.reset();
    model.setDisplayName (name);
    for (int b = 4; b < 16; ++b)
        model.addBank();
    for (int b = 0; b < 16; ++b)
        for (int slot = 0; slot < 24; ++slot)
        {
            auto* cart = model.getOrCreateCart (b, slot);
            cart->name = "Cue " + juce::String (slot);
            cart->filePath = "/tmp/cue.wav";
            cart->playback.playModeState = SettingState::override;
        }
    SQLiteSetStore store;
    store.open (file, SQLiteSetStore::ReadWrite);
    store.save (model);
    store.close();
    return file;
}

void BM_CuePadDefaultsIntoOtherSetFile (benchmark::State& state)
{
    initialiseQuietFrameworkOnce();
    const auto folder = benchFolder ("settings-windows");
    const auto ours = makeBenchSet (folder, "Ours");
    const auto theirs = makeBenchSet (folder, "Theirs");
    const juce::String script =
        "BEGIN;"
        "INSERT INTO set_settings (set_id, default_cart_play_mode, default_cart_behavior, default_cart_concurrency, created_at, updated_at) "
        "SELECT id, 'piano', 'normal', 'multi', '', '' FROM sets LIMIT 1 ON CONFLICT(set_id) DO UPDATE SET "
        "default_cart_play_mode = excluded.default_cart_play_mode, default_cart_behavior = excluded.default_cart_behavior, "
        "default_cart_concurrency = excluded.default_cart_concurrency;"
        "UPDATE banks SET cart_play_mode_state = 'inherit', cart_play_mode_override = 'piano', cart_behavior_state = 'inherit', "
        "cart_behavior_override = 'normal', cart_concurrency_state = 'inherit', cart_concurrency_override = 'multi';"
        "UPDATE carts SET cart_play_mode_state = 'inherit', cart_behavior_state = 'inherit', cart_concurrency_state = 'inherit';"
        "SELECT COUNT(*) FROM banks; SELECT COUNT(*) FROM carts;"
        "UPDATE sets SET content_fingerprint = 'fp2:bench', last_fingerprinted_at = datetime('now');"
        "COMMIT;"
        "SELECT default_cart_play_mode FROM set_settings;";
    double oursMs = 0, cliMs = 0;
    int mode = 0;
    for (auto _ : state)
    {
        SetCartDefaults d;
        d.playMode = (mode++ % 2) == 0 ? CartPlayMode::piano : CartPlayMode::restart;
        juce::String error;
        SetFileIdentity identity;
        auto start = juce::Time::getMillisecondCounterHiRes();
        if (! SQLiteSetStore::writeCartDefaultsToFile (ours, d, error, &identity))
            state.SkipWithError (error.toRawUTF8());
        oursMs += juce::Time::getMillisecondCounterHiRes() - start;

        start = juce::Time::getMillisecondCounterHiRes();
        juce::ChildProcess cli;
        cli.start (juce::StringArray ("sqlite3", theirs.getFullPathName(), script), juce::ChildProcess::wantStdOut);
        cli.readAllProcessOutput();
        cli.waitForProcessToFinish (10000);
        cliMs += juce::Time::getMillisecondCounterHiRes() - start;
    }
    const auto n = (double) state.iterations();
    state.counters["ours_ms"] = oursMs / n;
    state.counters["sqlite3_cli_ms"] = cliMs / n;
    state.counters["ratio"] = cliMs > 0 ? oursMs / cliMs : 0.0;
    state.counters["bound_ratio"] = 1.5;
}
BENCHMARK (BM_CuePadDefaultsIntoOtherSetFile)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
} // namespace plinova::bench
