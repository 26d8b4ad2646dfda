#!/usr/bin/env bash
# Makes the transport streams the end-to-end tests play, into the folder
# given as the only argument. Run by the tests at test time; needs ffmpeg
# (libx264, libx265), GStreamer (base, good, bad, ugly, python3-gi) and
# python3, all in scripts/setup.
#
#   h264_captions.ts  captions (two pop-on lines, see captions.txt) through
#                     GStreamer's caption combiner
#   h264_timecode.ts  time codes from timecodestamper, written into the
#                     picture timing by h264parse
#   h264_afd.ts       AFD and precision time stamps from inject_sei.py
#   hevc_sei.ts       time code, captions, AFD and precision time stamps
#                     from inject_sei.py
#   klv.ts            H.264 video and asynchronous KLV metadata (mpegtsmux);
#                     klv.bin holds the KLV bytes that went in
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
inject="$here/../fixtures/inject_sei.py"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# CEA-608 field 1 pairs, one per frame: silence first (the decoder must be
# running before anything is kept), then two pop-on captions and an erase.
python3 - "$out/cc.bin" "$out/captions.txt" <<'PY'
import sys
def odd(b):
    b &= 0x7F
    return b if bin(b).count("1") % 2 else b | 0x80
lines = ["HELLO WORLD", "SECOND CAPTION."]
pairs = [(0, 0)] * 45
for text in lines:
    pairs += [(0x14, 0x20)] * 2 + [(0x14, 0x60)] * 2
    padded = text + ("\0" if len(text) % 2 else "")
    pairs += [(ord(padded[i]), ord(padded[i + 1])) for i in range(0, len(padded), 2)]
    pairs += [(0x14, 0x2F)] * 2 + [(0, 0)] * 20
pairs += [(0x14, 0x2C)] * 2 + [(0, 0)] * 10
out = b""
for a, b in pairs:
    # Four triples a frame, as rawvideoparse wants rows of 4-byte multiples.
    out += bytes([0xFC, odd(a), odd(b), 0xFD, 0x80, 0x80, 0xFA, 0, 0, 0xFA, 0, 0])
open(sys.argv[1], "wb").write(out)
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
print(len(pairs))
PY
frames=$(($(stat -c %s "$out/cc.bin") / 12))

gst-launch-1.0 -q videotestsrc num-buffers="$frames" \
  ! video/x-raw,width=320,height=180,framerate=25/1,format=I420 \
  ! cccombiner name=c ! x264enc bframes=0 speed-preset=ultrafast key-int-max=25 \
  ! h264parse ! mpegtsmux ! filesink location="$out/h264_captions.ts" \
  filesrc location="$out/cc.bin" \
  ! rawvideoparse format=gray8 width=12 height=1 framerate=25/1 \
  ! capssetter join=false replace=true \
      caps="closedcaption/x-cea-708,format=cc_data,framerate=25/1" \
  ! c.caption

# Drop-frame time codes from 00:59:59;28 on, written into x264's picture
# timing by h264parse (which leaves out a zero hour).
gst-launch-1.0 -q videotestsrc num-buffers=90 \
  ! video/x-raw,width=320,height=180,framerate=30000/1001,format=I420 \
  ! timecodestamper set=always drop-frame=true timecode-offset=107890 \
  ! x264enc bframes=0 speed-preset=ultrafast key-int-max=25 bitrate=300 \
      option-string="pic-struct=1:nal-hrd=vbr:vbv-maxrate=300:vbv-bufsize=600" \
  ! h264parse update-timecode=true ! mpegtsmux ! filesink location="$out/h264_timecode.ts"

ff -f lavfi -i "testsrc=size=320x180:rate=25" -frames:v 75 -pix_fmt yuv420p -c:v libx264 \
   -x264-params "keyint=25:bframes=0" -f h264 "$out/afd_plain.h264"
python3 "$inject" h264 inject "$out/afd_plain.h264" "$out/afd.h264"
ff -r 25 -i "$out/afd.h264" -c copy -f mpegts "$out/h264_afd.ts"

ff -f lavfi -i "testsrc=size=320x180:rate=25" -frames:v 75 -pix_fmt yuv420p -c:v libx265 \
   -x265-params "log-level=error:info=0:keyint=25:bframes=0" -f hevc "$out/hevc_plain.hevc"
python3 "$inject" hevc inject "$out/hevc_plain.hevc" "$out/sei.hevc"
ff -r 25 -i "$out/sei.hevc" -c copy -f mpegts "$out/hevc_sei.ts"

# KLV: one local set per frame pushed beside the video.
/usr/bin/python3 - "$out/klv.ts" "$out/klv.bin" <<'PY'
import sys
import gi
gi.require_version("Gst", "1.0")
from gi.repository import Gst
Gst.init(None)
frames = 75
pipe = Gst.parse_launch(
    "videotestsrc num-buffers=%d ! video/x-raw,width=320,height=180,framerate=25/1,format=I420 "
    "! x264enc bframes=0 speed-preset=ultrafast key-int-max=25 ! h264parse ! mux. "
    "appsrc name=klv format=time caps=meta/x-klv,parsed=true ! mux. "
    "mpegtsmux name=mux ! filesink location=%s" % (frames, sys.argv[1]))
src = pipe.get_by_name("klv")
sent = b""
for n in range(frames):
    value = bytes((n * 7 + i) & 0xFF for i in range(20 + n % 300))
    # Universal key, BER length (long form when needed), value.
    key = bytes.fromhex("060e2b34020b01010e01030101000000")
    length = bytes([len(value)]) if len(value) < 128 else bytes([0x82, len(value) >> 8, len(value) & 0xFF])
    item = key + length + value
    buf = Gst.Buffer.new_wrapped(item)
    buf.pts = buf.dts = n * Gst.SECOND // 25
    buf.duration = Gst.SECOND // 25
    src.emit("push-buffer", buf)
    sent += item
src.emit("end-of-stream")
pipe.set_state(Gst.State.PLAYING)
bus = pipe.get_bus()
msg = bus.timed_pop_filtered(60 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
pipe.set_state(Gst.State.NULL)
if not msg or msg.type != Gst.MessageType.EOS:
    sys.exit("klv.ts: " + (msg.parse_error()[1] if msg else "timeout"))
open(sys.argv[2], "wb").write(sent)
PY
