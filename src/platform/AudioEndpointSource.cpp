/*
 * Lists ALSA playback devices as render endpoints and reports changes in that list through a
 * callback. diffEndpointLists turns two snapshots into events; SystemAudioEndpointSource keeps the
 * last snapshot in known_ and runs one thread, either udevLoop or pollLoop. Both loops send events
 * through deliver, which goes quiet once stop has begun. stop joins the thread before it releases
 * the udev monitor and the callback, and start runs stop first, so a source can be started again.
 */
#include "platform/AudioEndpointSource.h"

#include <alsa/asoundlib.h>

#if PLINOVA_HAVE_UDEV
 #include <libudev.h>
 #include <poll.h>
#endif

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace plinova
{
juce::String endpointStateName (uint32_t state)
{
    switch (state)
    {
        case endpointActive: return "active";
        case endpointDisabled: return "disabled";
        case endpointNotPresent: return "notpresent";
        case endpointUnplugged: return "unplugged";
        default: return juce::String ((juce::uint64) state);
    }
}

// Shared by the list comparison and udev's "change" action, so both word the detail alike, for
// example "state=unplugged".
WindowsAudioEndpointEvent makeEndpointStateEvent (const juce::String& endpointId, uint32_t newState)
{
    WindowsAudioEndpointEvent event;
    event.kind = WindowsAudioEndpointEvent::deviceStateChanged;
    event.endpointId = endpointId;
    event.newState = newState;
    event.detail = "state=" + endpointStateName (newState);
    return event;
}

// Events come in a fixed order: removals in the order of before, then additions and state changes
// in the order of after, then at most one change of default. Endpoints are matched by id alone, so
// a device that only changes its name yields no event. Going from A (default) to B (default) gives
// removed A, added B and default changed to B.
std::vector<WindowsAudioEndpointEvent> diffEndpointLists (const std::vector<RenderEndpointInfo>& before,
                                                          const std::vector<RenderEndpointInfo>& after)
{
    std::vector<WindowsAudioEndpointEvent> events;
    const auto find = [] (const std::vector<RenderEndpointInfo>& list, const juce::String& id) -> const RenderEndpointInfo* {
        for (const auto& e : list)
            if (e.id == id)
                return &e;
        return nullptr;
    };
    const auto defaultId = [] (const std::vector<RenderEndpointInfo>& list) {
        for (const auto& e : list)
            if (e.isDefaultConsole)
                return e.id;
        return juce::String();
    };

    for (const auto& old : before)
        if (find (after, old.id) == nullptr)
        {
            WindowsAudioEndpointEvent event;
            event.kind = WindowsAudioEndpointEvent::deviceRemoved;
            event.endpointId = old.id;
            events.push_back (event);
        }

    for (const auto& now : after)
    {
        const auto* old = find (before, now.id);
        if (old == nullptr)
        {
            WindowsAudioEndpointEvent event;
            event.kind = WindowsAudioEndpointEvent::deviceAdded;
            event.endpointId = now.id;
            events.push_back (event);
        }
        else if (old->state != now.state)
        {
            // enumerateAlsaRenderEndpoints marks every endpoint active, so comparing two of its
            // lists does not reach this; lists with other states do.
            events.push_back (makeEndpointStateEvent (now.id, now.state));
        }
    }

    const auto oldDefault = defaultId (before);
    const auto newDefault = defaultId (after);
    // When the last endpoint goes, newDefault is empty and the event carries an empty endpointId,
    // meaning there is no default any more.
    if (oldDefault != newDefault)
    {
        WindowsAudioEndpointEvent event;
        event.kind = WindowsAudioEndpointEvent::defaultDeviceChanged;
        event.endpointId = newDefault;
        event.flow = "render";
        event.role = "console";
        events.push_back (event);
    }
    return events;
}

namespace
{
    // The udev device path of a PCM node ("/devices/.../sound/card0/pcmC0D0p"),
    // or the ALSA name of the device when sysfs does not show it.
    juce::String pcmEndpointId (int card, int device)
    {
        // The trailing "p" marks the playback side of the device: card 0, device 3 gives
        // "pcmC0D3p".
        const auto node = "pcmC" + juce::String (card) + "D" + juce::String (device) + "p";
        const juce::File link ("/sys/class/sound/" + node);
        if (link.exists())
        {
            const auto target = link.getLinkedTarget().getFullPathName();
            // Cutting the four characters of "/sys" leaves the path starting with "/devices/", the
            // form udev gives as a devpath. Ids from a listing and from udevLoop therefore name
            // the same device alike.
            if (target.startsWith ("/sys/"))
                return target.substring (4);
        }
        return "hw:" + juce::String (card) + "," + juce::String (device);
    }
} // namespace

std::vector<RenderEndpointInfo> enumerateAlsaRenderEndpoints()
{
    std::vector<RenderEndpointInfo> endpoints;
    // -1 asks snd_card_next for the first card, and it sets -1 again after the last. The limit of
    // 64 is tested between cards only, so the last card read may take the list past it.
    int card = -1;
    while (snd_card_next (&card) >= 0 && card >= 0 && endpoints.size() < 64)
    {
        snd_ctl_t* ctl = nullptr;
        // Non-blocking, so a control device in use elsewhere cannot hold up the listing. A card
        // that does not open is left out and the rest are still read.
        if (snd_ctl_open (&ctl, ("hw:" + juce::String (card)).toRawUTF8(), SND_CTL_NONBLOCK) < 0)
            continue;

        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca (&info);
        if (snd_ctl_card_info (ctl, info) >= 0)
        {
            juce::String cardName (snd_ctl_card_info_get_name (info));
            const juce::String longName (snd_ctl_card_info_get_longname (info));
            if (cardName.isEmpty())
                cardName = snd_ctl_card_info_get_id (info);

            // Allocated once per card and reused for its devices, because alloca memory is not
            // given back until the function returns.
            snd_pcm_info_t* pcm = nullptr;
            snd_pcm_info_alloca (&pcm);
            for (int device = -1; snd_ctl_pcm_next_device (ctl, &device) >= 0 && device >= 0;)
            {
                snd_pcm_info_set_device (pcm, (unsigned int) device);
                snd_pcm_info_set_subdevice (pcm, 0);
                snd_pcm_info_set_stream (pcm, SND_PCM_STREAM_PLAYBACK);
                // Fails for a device without a playback stream, such as one that only captures; it
                // is skipped.
                if (snd_ctl_pcm_info (ctl, pcm) < 0)
                    continue;

                RenderEndpointInfo endpoint;
                endpoint.id = pcmEndpointId (card, device);
                endpoint.friendlyName = cardName + ", " + juce::String (snd_pcm_info_get_name (pcm));
                endpoint.interfaceName = longName;
                endpoint.state = endpointActive;
                endpoints.push_back (endpoint);
            }
        }
        // Stands outside the card-info test so that the handle is closed whether or not that call
        // worked.
        snd_ctl_close (ctl);
    }

    // ALSA's default output is the first card's first device unless configured otherwise.
    if (! endpoints.empty())
    {
        endpoints.front().isDefaultConsole = true;
        endpoints.front().isDefaultMultimedia = true;
        endpoints.front().isDefaultCommunications = true;
    }
    return endpoints;
}

namespace
{
    // Watches for endpoint changes on a thread of its own: udev's "sound"
    // events when a monitor can be made, else a poll of the endpoint list.
    class SystemAudioEndpointSource final : public IAudioEndpointSource
    {
    public:
        // The interval is at least 100 ms, so a smaller or negative value cannot make the loop
        // spin: 20 becomes 100.
        explicit SystemAudioEndpointSource (int pollIntervalMs) : pollIntervalMs_ (std::max (100, pollIntervalMs)) {}
        ~SystemAudioEndpointSource() override { stop(); }

        bool start (Callback callback) override
        {
            // Ends an earlier run first; assigning to a thread_ that is still joinable would
            // terminate the program.
            stop();
            {
                const std::lock_guard<std::mutex> lock (mutex_);
                callback_ = std::move (callback);
                lastError_.clear();
            }
            exit_ = false;
            // Set before the thread exists, so no lock is needed; from then on only the watching
            // thread touches known_. Devices present now are the starting point and are not
            // reported as added.
            known_ = enumerateAlsaRenderEndpoints();
#if PLINOVA_HAVE_UDEV
            if (openMonitor())
            {
                thread_ = std::thread ([this] { udevLoop(); });
                return true;
            }
#endif
            thread_ = std::thread ([this] { pollLoop(); });
            return true;
        }

        // Waits for the watching thread, so once it returns no callback is running. It must not be
        // called from inside the callback, which runs on that same thread and cannot join itself.
        // Calling it when nothing was started does no harm.
        void stop() override
        {
            if (thread_.joinable())
            {
                {
                    // Set under the lock so that it cannot fall between pollLoop's test of exit_
                    // and its going to sleep; the wake-up would be missed and the join would last
                    // a whole interval.
                    const std::lock_guard<std::mutex> lock (mutex_);
                    exit_ = true;
                }
                wake_.notify_all();
                thread_.join();
            }
#if PLINOVA_HAVE_UDEV
            // Only after the join, as udevLoop uses the monitor until it ends.
            closeMonitor();
#endif
            const std::lock_guard<std::mutex> lock (mutex_);
            callback_ = nullptr;
        }

        std::vector<RenderEndpointInfo> enumerate() override { return enumerateAlsaRenderEndpoints(); }

        juce::String lastError() const override
        {
            const std::lock_guard<std::mutex> lock (mutex_);
            return lastError_;
        }

    private:
        void deliver (const WindowsAudioEndpointEvent& event)
        {
            // The callback is copied under the lock and called outside it, so it may call
            // lastError, which takes the same mutex, without deadlock.
            Callback callback;
            {
                const std::lock_guard<std::mutex> lock (mutex_);
                if (exit_)
                    return;
                callback = callback_;
            }
            if (callback)
                callback (event);
        }

        // Compares the endpoint list with the one seen last and reports the changes.
        void pollOnce()
        {
            auto now = enumerateAlsaRenderEndpoints();
            for (const auto& event : diffEndpointLists (known_, now))
                deliver (event);
            known_ = std::move (now);
        }

        void pollLoop()
        {
            juce::Thread::setCurrentThreadName ("Plinova endpoint poll");
            for (;;)
            {
                {
                    std::unique_lock<std::mutex> lock (mutex_);
                    // True means exit_ was set; false means the interval passed and a comparison
                    // is due. The predicate also keeps spurious wake-ups from cutting the wait
                    // short.
                    if (wake_.wait_for (lock, std::chrono::milliseconds (pollIntervalMs_), [this] { return exit_.load(); }))
                        return;
                }
                pollOnce();
            }
        }

#if PLINOVA_HAVE_UDEV
        bool openMonitor()
        {
            udev_ = udev_new();
            if (udev_ != nullptr)
                monitor_ = udev_monitor_new_from_netlink (udev_, "udev");
            // The null test comes first, so the later calls get a real monitor. On failure
            // closeMonitor releases whatever was made, and start falls back to pollLoop.
            if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype (monitor_, "sound", nullptr) < 0
                || udev_monitor_enable_receiving (monitor_) < 0)
            {
                closeMonitor();
                return false;
            }
            return true;
        }

        void closeMonitor()
        {
            // Copes with a half-made or already closed monitor, because stop calls it every time.
            // Clearing both pointers afterwards prevents a second release.
            if (monitor_ != nullptr)
                udev_monitor_unref (monitor_);
            if (udev_ != nullptr)
                udev_unref (udev_);
            monitor_ = nullptr;
            udev_ = nullptr;
        }

        void udevLoop()
        {
            juce::Thread::setCurrentThreadName ("Plinova endpoint watch");
            pollfd fd { udev_monitor_get_fd (monitor_), POLLIN, 0 };
            auto lastPoll = juce::Time::getMillisecondCounter();
            // wake_ does not reach this thread while it sits in ::poll, so the 200 ms timeout
            // below bounds how long stop waits for it to notice exit_.
            while (! exit_.load())
            {
                // Where no udev daemon relays the kernel's events (a container),
                // the list is still compared every poll interval.
                if (::poll (&fd, 1, 200) <= 0 || (fd.revents & POLLIN) == 0)
                {
                    // Unsigned subtraction stays right when the millisecond counter wraps: 5 -
                    // 0xFFFFFFF0 is 21. The test runs when a wait brings no event, so intervals
                    // are met in steps of about 200 ms.
                    if (juce::Time::getMillisecondCounter() - lastPoll >= (juce::uint32) pollIntervalMs_)
                    {
                        pollOnce();
                        lastPoll = juce::Time::getMillisecondCounter();
                    }
                    continue;
                }
                auto* device = udev_monitor_receive_device (monitor_);
                if (device == nullptr)
                    continue;

                // Copied into strings before the unref below, since the text belongs to the device
                // object.
                const juce::String sysname (udev_device_get_sysname (device));
                const juce::String action (udev_device_get_action (device));
                const juce::String devpath (udev_device_get_devpath (device));
                udev_device_unref (device);

                // Playback PCM nodes only ("pcmC0D0p").
                if (! (sysname.startsWith ("pcmC") && sysname.endsWith ("p")))
                    continue;

                // Any action other than the three named below is reported as a property change.
                WindowsAudioEndpointEvent event;
                event.endpointId = devpath;
                if (action == "add")
                    event.kind = WindowsAudioEndpointEvent::deviceAdded;
                else if (action == "remove")
                    event.kind = WindowsAudioEndpointEvent::deviceRemoved;
                else if (action == "change")
                    event = makeEndpointStateEvent (devpath, endpointActive);
                else
                    event.kind = WindowsAudioEndpointEvent::propertyValueChanged;
                deliver (event);
                // What udev reported is not reported again by the next comparison.
                known_ = enumerateAlsaRenderEndpoints();
            }
        }

        udev* udev_ = nullptr;
        udev_monitor* monitor_ = nullptr;
#endif

        const int pollIntervalMs_;
        // Guards callback_ and lastError_, and is held while stop sets exit_.
        mutable std::mutex mutex_;
        std::condition_variable wake_;
        // Atomic because udevLoop reads it without taking the mutex.
        std::atomic<bool> exit_ { false };
        Callback callback_;
        juce::String lastError_;
        std::vector<RenderEndpointInfo> known_;
        std::thread thread_;
    };
} // namespace

// The source comes back idle: nothing is watched until start is called, though enumerate works at
// once.
std::unique_ptr<IAudioEndpointSource> makeSystemAudioEndpointSource (int pollIntervalMs)
{
    return std::make_unique<SystemAudioEndpointSource> (pollIntervalMs);
}
} // namespace plinova
