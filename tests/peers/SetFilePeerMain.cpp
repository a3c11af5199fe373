// A second process for the Set file tests: another instance saving while the
// test loads, and the operations a user without root rights runs on a Set.
//
//   plinova_setfile_peer save-loop <file> <stop file>
//       saves generation 1, 2, 3 ... of a small Set (the Bank count changes
//       from one generation to the next) until the stop file exists; prints
//       "ready" after the first save. Every Bank and cart name and the Set's
//       display name carry the generation, as "g<n>".
//   plinova_setfile_peer save <file>
//       opens read-write, saves the next generation; exit code 0 on success.
//   plinova_setfile_peer load-read-only <file>
//       opens read-only and loads; exit code 0 when the Set loaded.
// Every failure prints the store's reason.

#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
void say (const juce::String& text)
{
    std::fputs ((text + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

// Generation n: 2 + n % 3 Banks with ids that move with n (a renumbering on
// every save), three pads each.
void fillGeneration (plinova::SetModel& model, int n)
{
    const auto tag = "g" + juce::String (n);
    std::vector<plinova::Bank> banks;
    std::vector<plinova::Cart> carts;
    const int bankCount = 2 + n % 3;
    int cartId = 1;
    for (int b = 0; b < bankCount; ++b)
    {
        auto bank = plinova::makeDefaultBank (b, 10 * (n % 7) + b + 1);
        bank.name = tag;
        banks.push_back (bank);
        for (int slot = 0; slot < 3; ++slot)
        {
            plinova::Cart cart;
            cart.id = cartId++;
            cart.bankId = bank.id;
            cart.slot = slot;
            cart.name = tag;
            cart.filePath = "/media/" + tag + ".wav";
            carts.push_back (cart);
        }
    }
    model.replaceContent (std::move (banks), std::move (carts));
    model.displayName = tag;
}

// Opens the store, or prints why not.
bool openStore (plinova::SQLiteSetStore& store, const juce::File& file, int32_t mode)
{
    if (store.open (file, mode))
        return true;
    say ("open failed: " + store.lastErrorMessage);
    return false;
}

int savedGeneration (plinova::SQLiteSetStore& store)
{
    auto q = store.db.prepare ("SELECT name FROM sets LIMIT 1;");
    return q.step() ? q.columnText (0).substring (1).getIntValue() : 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String mode (argv[1]);
    const juce::File file (juce::String::fromUTF8 (argv[2]));

    if (mode == "save-loop" && argc >= 4)
    {
        const juce::File stop (juce::String::fromUTF8 (argv[3]));
        plinova::SQLiteSetStore store;
        if (! openStore (store, file, plinova::SQLiteSetStore::ReadWrite))
            return 1;
        plinova::SetModel model;
        for (int n = 1; ! stop.exists(); ++n)
        {
            fillGeneration (model, n);
            if (! store.save (model))
            {
                say ("save failed: " + store.lastErrorMessage);
                return 1;
            }
            if (n == 1)
                say ("ready");
        }
        return 0;
    }

    if (mode == "save")
    {
        plinova::SQLiteSetStore store;
        if (! openStore (store, file, plinova::SQLiteSetStore::ReadWrite))
            return 1;
        plinova::SetModel model;
        fillGeneration (model, savedGeneration (store) + 1);
        if (! store.save (model))
        {
            say ("save failed: " + store.lastErrorMessage);
            return 1;
        }
        store.close();
        return 0;
    }

    if (mode == "load-read-only")
    {
        plinova::SQLiteSetStore store;
        if (! openStore (store, file, plinova::SQLiteSetStore::ReadOnly))
            return 1;
        plinova::SetSnapshot content;
        if (! store.loadSet (content, "main", {}) || ! content.ok)
        {
            say ("load failed: " + store.lastErrorMessage);
            return 1;
        }
        return 0;
    }

    return 2;
}
