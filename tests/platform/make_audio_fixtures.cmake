# Writes the compressed audio fixtures of the platform tests with the ffmpeg tool.
# Run as: cmake -DFFMPEG=<ffmpeg> -DOUT=<folder> -P make_audio_fixtures.cmake
file(MAKE_DIRECTORY ${OUT})

# One fixture: its file name, a lavfi source, then the encoder arguments.
function(make_fixture name source)
  execute_process(
    COMMAND ${FFMPEG} -nostdin -hide_banner -loglevel error -y -f lavfi -i ${source} ${ARGN} ${OUT}/${name}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not write ${name}")
  endif()
endfunction()

set(sine "sine=frequency=440")
# Channels are copied with pan, which keeps the tone's level (a plain upmix lowers it).
set(stereo "pan=stereo|c0=c0|c1=c0")
make_fixture(stereo-48000.flac "${sine}:sample_rate=48000:duration=1,${stereo}" -c:a flac)
# The tone in the first two of six channels, silence in the others.
make_fixture(six-32000.flac "${sine}:sample_rate=32000:duration=0.5,pan=5.1|c0=c0|c1=c0" -c:a flac)
make_fixture(mono-22050.mp3 "${sine}:sample_rate=22050:duration=1" -c:a libmp3lame -b:a 64k)
make_fixture(stereo-44100.m4a "${sine}:sample_rate=44100:duration=1,${stereo}" -c:a aac -b:a 128k)
make_fixture(alac-44100.m4a "${sine}:sample_rate=44100:duration=1,${stereo}" -c:a alac)
make_fixture(stereo-44100.wma "${sine}:sample_rate=44100:duration=1,${stereo}" -c:a wmav2 -b:a 128k)
