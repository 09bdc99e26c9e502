// Writes the program's eight short notification sounds as 16-bit mono PCM WAV
// files. They are synthesized at build time so the project ships no binary
// audio and every sound stays easy to retune here.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

struct Note {
    double freq;  // Hz; 0 is a rest
    double seconds;
    double glideTo;  // end frequency for a sweep, 0 for a steady tone
};

void appendNote(std::vector<int16_t>& pcm, const Note& n, double volume)
{
    const int count = static_cast<int>(n.seconds * kRate);
    double phase = 0.0;
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / count;
        const double f = n.glideTo > 0 ? n.freq + (n.glideTo - n.freq) * t : n.freq;
        phase += 2.0 * kPi * f / kRate;
        // Short attack and release keep the tones free of clicks.
        const double attack = std::min(1.0, i / (0.008 * kRate));
        const double release = std::min(1.0, (count - i) / (0.03 * kRate));
        const double env = attack * release;
        const double s = n.freq > 0 ? (std::sin(phase) + 0.25 * std::sin(2 * phase)) / 1.25 : 0.0;
        pcm.push_back(static_cast<int16_t>(s * env * volume * 32767.0));
    }
}

void put32(std::ofstream& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put16(std::ofstream& out, uint16_t v)
{
    out.put(static_cast<char>(v & 0xFF));
    out.put(static_cast<char>(v >> 8));
}

bool writeWav(const std::string& path, const std::vector<Note>& notes)
{
    std::vector<int16_t> pcm;
    for (const Note& n : notes) appendNote(pcm, n, 0.6);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    put32(out, kRate * 2);  // byte rate
    put16(out, 2);          // block align
    put16(out, 16);         // bits per sample
    out.write("data", 4);
    put32(out, dataBytes);
    for (int16_t s : pcm) put16(out, static_cast<uint16_t>(s));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    struct Sound {
        const char* name;
        std::vector<Note> notes;
    };
    const std::vector<Sound> sounds = {
        {"Hello.wav", {{523.25, 0.12, 0}, {783.99, 0.18, 0}}},  // rising: someone came online
        {"Bye.wav", {{783.99, 0.12, 0}, {523.25, 0.18, 0}}},    // falling: someone left
        {"Chat Request Arrives.wav",
         {{659.25, 0.1, 0}, {0, 0.05, 0}, {659.25, 0.1, 0}, {0, 0.05, 0}, {987.77, 0.22, 0}}},
        {"Default.wav", {{880.0, 0.2, 0}}},
        {"Note.wav", {{1046.5, 0.08, 0}, {1318.5, 0.14, 0}}},
        {"Hey.wav", {{440.0, 0.08, 880.0}, {880.0, 0.16, 0}}},
        {"Stop.wav", {{392.0, 0.14, 0}, {0, 0.04, 0}, {392.0, 0.24, 0}}},
        {"What.wav", {{523.25, 0.22, 783.99}}},
    };
    for (const Sound& s : sounds) {
        if (!writeWav(dir + "/" + s.name, s.notes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), s.name);
            return 1;
        }
    }
    return 0;
}
