#!/usr/bin/env python3
"""Reads what the program's virtual output device played (the 32-bit float WAV
file it streams into) for the operator scenarios.

  capture.py frames WAV
      frames held so far
  capture.py onset WAV CHANNELS FROM [LIMIT]
      first frame >= FROM where a channel of CHANNELS (e.g. 2,3) exceeds the
      threshold, looking at most LIMIT frames (default 5 s); -1 when none
  capture.py end WAV CHANNELS FROM [SILENT]
      first frame >= FROM that starts a run of SILENT (default 2400) silent
      frames on CHANNELS; -1 when the sound goes on to the end of the file
  capture.py peak WAV CHANNELS START END
      the largest absolute sample in [START, END) on CHANNELS
  capture.py freq WAV CHANNEL START END
      the frequency in Hz of a steady tone in [START, END) (zero crossings)
  capture.py freqs WAV CHANNEL START END STEP
      "frame frequency" for each window of STEP frames in [START, END)
  capture.py tones WAV CHANNEL START END STEP HZ...
      "frame amplitude..." of each given tone (Goertzel) for each window

Frames count from the first frame the device played; the file is read while
the program still writes it (its length comes from the file size).
"""
import array
import math
import struct
import sys

THRESHOLD = 0.003


class Capture:
    def __init__(self, path):
        self.f = open(path, "rb")
        head = self.f.read(12)
        if head[0:4] != b"RIFF" or head[8:12] != b"WAVE":
            raise SystemExit("not a WAV file: " + path)
        self.channels = None
        pos = 12
        while True:
            self.f.seek(pos)
            chunk = self.f.read(8)
            if len(chunk) < 8:
                raise SystemExit("no data chunk in " + path)
            cid, size = chunk[0:4], struct.unpack("<I", chunk[4:8])[0]
            if cid == b"fmt ":
                fmt = self.f.read(16)
                self.channels = struct.unpack("<H", fmt[2:4])[0]
                self.rate = struct.unpack("<I", fmt[4:8])[0]
                bits = struct.unpack("<H", fmt[14:16])[0]
                if bits != 32:
                    raise SystemExit("expected 32-bit float samples")
            if cid == b"data":
                self.data = pos + 8
                break
            pos += 8 + size + (size & 1)
        self.f.seek(0, 2)
        self.frames = (self.f.tell() - self.data) // (4 * self.channels)

    def read(self, start, count):
        start = max(0, start)
        count = max(0, min(count, self.frames - start))
        self.f.seek(self.data + start * 4 * self.channels)
        samples = array.array("f")
        samples.frombytes(self.f.read(count * 4 * self.channels))
        if sys.byteorder != "little":
            samples.byteswap()
        return samples, len(samples) // self.channels

    def level(self, samples, frame, channels):
        base = frame * self.channels
        return max(abs(samples[base + c]) for c in channels)

    def blocks(self, start, count, channels):
        """(first frame, frames, one array per channel) for [start, start + count)
        in blocks, read as they are needed: a search that ends early reads no
        further, and the per-channel arrays let the built-in max and min run
        over whole stretches of samples instead of a Python loop per frame."""
        start = max(0, start)
        end = min(self.frames, start + max(0, count))
        for first in range(start, end, BLOCK_FRAMES):
            samples, n = self.read(first, min(BLOCK_FRAMES, end - first))
            if n == 0:
                return
            yield first, n, [samples[c::self.channels][:n] for c in channels]


# Frames read and looked at in one go (a quarter second at 48 kHz), and the
# stretch of frames whose loudness is checked at once within a block.
BLOCK_FRAMES = 12000
STRETCH_FRAMES = 240


def loud_in(data, a, b):
    """Whether a sample of [a, b) of any channel's array exceeds the threshold."""
    return any(max(x[a:b]) > THRESHOLD or min(x[a:b]) < -THRESHOLD for x in data)


def frame_loud(data, i):
    return any(abs(x[i]) > THRESHOLD for x in data)


def first_loud(data, n, stretch=STRETCH_FRAMES):
    """The first loud frame of a block, or -1."""
    for a in range(0, n, stretch):
        b = min(n, a + stretch)
        if loud_in(data, a, b):
            for i in range(a, b):
                if frame_loud(data, i):
                    return i
    return -1


def first_silent_run(cap, channels, start, silent_needed):
    """The first frame >= start that begins SILENT_NEEDED silent frames, or -1.
    Stretches of at most half the run are checked whole: a run that long
    covers a whole silent stretch, and only the loud stretches are walked
    frame by frame, from their ends, up to their first and last loud frames."""
    stretch = max(1, min(STRETCH_FRAMES, silent_needed // 2))
    run = 0
    for first, n, data in cap.blocks(start, cap.frames - start, channels):
        for a in range(0, n, stretch):
            b = min(n, a + stretch)
            if not loud_in(data, a, b):
                if run + (b - a) >= silent_needed:
                    return first + a - run
                run += b - a
                continue
            loud_first = next(i for i in range(a, b) if frame_loud(data, i))
            if run + (loud_first - a) >= silent_needed:
                return first + a - run
            loud_last = next(i for i in range(b - 1, a - 1, -1) if frame_loud(data, i))
            run = b - 1 - loud_last
    return -1


def parse_channels(text):
    return [int(c) for c in text.split(",")]


def main(argv):
    command, cap = argv[1], Capture(argv[2])
    if command == "frames":
        print(cap.frames)
        return
    if command == "onset":
        channels, start = parse_channels(argv[3]), int(argv[4])
        limit = int(argv[5]) if len(argv) > 5 else cap.rate * 5
        for first, n, data in cap.blocks(start, limit, channels):
            i = first_loud(data, n)
            if i >= 0:
                print(first + i)
                return
        print(-1)
        return
    if command == "end":
        channels, start = parse_channels(argv[3]), int(argv[4])
        silent_needed = int(argv[5]) if len(argv) > 5 else 2400
        print(first_silent_run(cap, channels, start, silent_needed))
        return
    if command == "peak":
        channels, start, end = parse_channels(argv[3]), int(argv[4]), int(argv[5])
        peak = 0.0
        for first, n, data in cap.blocks(start, end - start, channels):
            peak = max([peak] + [max(max(x), -min(x)) for x in data])
        print("%.6f" % peak)
        return
    if command in ("freq", "freqs"):
        channel, start, end = int(argv[3]), int(argv[4]), int(argv[5])
        step = int(argv[6]) if command == "freqs" else end - start
        samples, n = cap.read(start, end - start)
        for offset in range(0, n, max(1, step)):
            count = min(step, n - offset)
            values = [samples[(offset + i) * cap.channels + channel] for i in range(count)]
            crossings = sum(1 for a, b in zip(values, values[1:]) if a <= 0.0 < b)
            frequency = crossings * cap.rate / max(1, count)
            print("%.1f" % frequency if command == "freq" else "%d %.1f" % (start + offset, frequency))
        return
    if command == "tones":
        channel, start, end, step = int(argv[3]), int(argv[4]), int(argv[5]), int(argv[6])
        tones = [float(t) for t in argv[7:]]
        samples, n = cap.read(start, end - start)
        for offset in range(0, n - step + 1, max(1, step)):
            values = [samples[(offset + i) * cap.channels + channel] for i in range(step)]
            out = []
            for tone in tones:
                coeff = 2.0 * math.cos(2.0 * math.pi * tone / cap.rate)
                s1 = s2 = 0.0
                for v in values:
                    s1, s2 = v + coeff * s1 - s2, s1
                power = s1 * s1 + s2 * s2 - coeff * s1 * s2
                out.append("%.4f" % (2.0 * math.sqrt(max(power, 0.0)) / step))
            print(start + offset, " ".join(out))
        return
    raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
