#include "platform/audio_decoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace velquorin {
namespace {

constexpr const char* kCannotOpen = "The file could not be opened as audio.";
constexpr const char* kBadFormat = "The file's audio format could not be read.";
constexpr const char* kNoAudio = "The file holds no audio.";

// The demuxers behind the supported extensions (wav, flac, mp3, m4a, wma, and raw AAC
// that some m4a-named files hold). Playlists, concatenation and image-sequence demuxers
// stay out, so a file cannot make the decoder open other files.
constexpr const char* kFormatWhitelist = "wav,flac,mp3,mov,asf,aac";

struct Resources {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* resampler = nullptr;

    ~Resources() {
        swr_free(&resampler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// r x seconds in double, as a frame count; a negative, NaN or zero product gives 0 and
// one beyond the range of the count saturates.
uint64_t frameLimit(int rate, double seconds) {
    const double product = static_cast<double>(rate) * seconds;
    if (!(product > 0.0)) return 0;
    if (product >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(product);
}

class FrameCollector {
public:
    FrameCollector(Resources& res, int channelCount, int rate, uint64_t maxFrames,
                   std::vector<std::vector<float>>& channels)
        : res_(res),
          channelCount_(channelCount),
          rate_(rate),
          maxFrames_(maxFrames),
          channels_(channels),
          planes_(static_cast<size_t>(channelCount)),
          planePointers_(static_cast<size_t>(channelCount)) {}

    bool full() const { return channels_[0].size() >= maxFrames_; }

    // Appends one decoded frame; false ends the decoding (the stream changed its rate or
    // channel count, or the frame could not be converted).
    bool append(const AVFrame& frame) {
        if (frame.nb_samples <= 0) return true;
        if (frame.ch_layout.nb_channels != channelCount_) return false;
        if (frame.sample_rate != 0 && frame.sample_rate != rate_) return false;
        if (!configure(frame)) return false;

        const int count = frame.nb_samples;
        for (size_t c = 0; c < planes_.size(); ++c) {
            planes_[c].resize(static_cast<size_t>(count));
            planePointers_[c] = reinterpret_cast<uint8_t*>(planes_[c].data());
        }
        // Same rate in and out, so the converter holds nothing back.
        const int converted = swr_convert(res_.resampler, planePointers_.data(), count,
                                          const_cast<const uint8_t**>(frame.extended_data), count);
        if (converted < 0) return false;

        const uint64_t have = channels_[0].size();
        const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(converted), maxFrames_ - have);
        for (size_t c = 0; c < channels_.size(); ++c) {
            const float* src = planes_[c].data();
            for (uint64_t i = 0; i < take; ++i) {
                const float v = src[i];
                channels_[c].push_back(std::isfinite(v) ? v : 0.0f);
            }
        }
        return true;
    }

private:
    bool configure(const AVFrame& frame) {
        if (res_.resampler != nullptr && frame.format == inputFormat_) return true;
        swr_free(&res_.resampler);
        inputFormat_ = frame.format;
        // Same layout in and out: the converter only changes the sample format to planar
        // float and never mixes channels.
        AVChannelLayout layout{};
        if (av_channel_layout_copy(&layout, &frame.ch_layout) < 0) return false;
        const int rc = swr_alloc_set_opts2(&res_.resampler, &layout, AV_SAMPLE_FMT_FLTP, rate_, &layout,
                                           static_cast<AVSampleFormat>(frame.format), rate_, 0, nullptr);
        av_channel_layout_uninit(&layout);
        return rc >= 0 && swr_init(res_.resampler) >= 0;
    }

    Resources& res_;
    int channelCount_;
    int rate_;
    uint64_t maxFrames_;
    std::vector<std::vector<float>>& channels_;
    std::vector<std::vector<float>> planes_;
    std::vector<uint8_t*> planePointers_;
    int inputFormat_ = -1;
};

// Opens a plain local file only: the name is made absolute and given the file protocol
// explicitly, so that "concat:", "http:" and the like are file names, never protocols.
bool openLocalFile(const std::string& path, AVFormatContext** format) {
    if (path.empty()) return false;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return false;
    // A pipe or device would block or never end.
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    const std::string url = "file:" + absolute.string();
    const int rc = avformat_open_input(format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    return rc >= 0;
}

}  // namespace

bool decodeWithMediaFoundation(const std::string& path, double maxSeconds, std::vector<std::vector<float>>& channels,
                               float& sampleRate, std::string& error) {
    Resources res;
    if (!openLocalFile(path, &res.format) || avformat_find_stream_info(res.format, nullptr) < 0) {
        error = kCannotOpen;
        return false;
    }

    int streamIndex = -1;
    for (unsigned i = 0; i < res.format->nb_streams; ++i) {
        if (res.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            streamIndex = static_cast<int>(i);
            break;
        }
    }
    if (streamIndex < 0) {
        error = kBadFormat;
        return false;
    }
    const AVCodecParameters* params = res.format->streams[streamIndex]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(params->codec_id);
    if (decoder == nullptr || (res.codec = avcodec_alloc_context3(decoder)) == nullptr ||
        avcodec_parameters_to_context(res.codec, params) < 0 || avcodec_open2(res.codec, decoder, nullptr) < 0) {
        error = kBadFormat;
        return false;
    }

    const int channelCount = res.codec->ch_layout.nb_channels;
    const int rate = res.codec->sample_rate;
    if (channelCount <= 0 || rate < 1000) {
        error = kBadFormat;
        return false;
    }
    res.packet = av_packet_alloc();
    res.frame = av_frame_alloc();
    if (res.packet == nullptr || res.frame == nullptr) {
        error = kCannotOpen;
        return false;
    }

    const size_t kept = static_cast<size_t>(std::min(channelCount, 2));
    channels.assign(kept, {});
    FrameCollector collector(res, channelCount, rate, frameLimit(rate, maxSeconds), channels);

    // A read error or the end of the stream flushes the decoder; a packet the decoder
    // refuses ends the decoding with what was read so far.
    bool flushing = false;
    bool done = collector.full();
    while (!done) {
        if (!flushing) {
            const int rc = av_read_frame(res.format, res.packet);
            if (rc < 0) {
                flushing = true;
                avcodec_send_packet(res.codec, nullptr);
            } else {
                const bool ours = res.packet->stream_index == streamIndex;
                const int sent = ours ? avcodec_send_packet(res.codec, res.packet) : 0;
                av_packet_unref(res.packet);
                if (sent < 0 && sent != AVERROR(EAGAIN)) break;
                if (!ours) continue;
            }
        }
        while (!done) {
            const int rc = avcodec_receive_frame(res.codec, res.frame);
            if (rc == AVERROR(EAGAIN)) {
                if (flushing) done = true;  // nothing more will come
                break;
            }
            if (rc < 0) {
                done = true;
                break;
            }
            if (!collector.append(*res.frame)) done = true;
            av_frame_unref(res.frame);
            if (collector.full()) done = true;
        }
    }

    if (channels[0].size() >= 4) {
        sampleRate = static_cast<float>(rate);
        return true;
    }
    error = kNoAudio;
    return false;
}

}  // namespace velquorin
