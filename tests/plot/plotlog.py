"""Logs of the cluster's frames for the plot's checks, written by hand from
the wire format (not through the project's encoders): per frame set 0x200,
0x208, 0x210, 0x308, 0x312, 0x608 (and 0x550 while the alert is on), in
candump's log format."""

PAIR = 250         # speed and engine speed are base-250 pairs
UNITS_PER_MPH = 25


def pair(value):
    return [value // PAIR, value % PAIR]


def frame_set(mph, rpm, coolant, lamp_0x20=False, alert=False):
    """The frames of one set, as (identifier, 8 data bytes)."""
    speed = pair(mph * UNITS_PER_MPH)
    frames = [
        (0x200, [0x20 if lamp_0x20 else 0, 0] + speed + speed + [0, 0]),
        (0x208, [0, 0, 0, 0] + speed + speed),
        (0x210, [0, 0, 0, 0, 0, 0, 0, mph]),
        (0x308, [0] + pair(rpm) + [0, 0, 0, 0, 0]),
        (0x312, [0] * 8),
        (0x608, [coolant + 40, 0, 0, 0, 0, 0, 0, 0]),
    ]
    if alert:
        frames.append((0x550, [0x10, 0, 0, 0, 0, 0, 0, 0]))
    return frames


def line(t_us, ident, data, interface="vcan0"):
    return "(%d.%06d) %s %03X#%s\n" % (t_us // 1000000, t_us % 1000000, interface, ident,
                                       "".join("%02X" % b for b in data))


def write(path, sets, t0_us, period_us=100000, frame_us=1000):
    """sets: (time offset in us from t0, mph, rpm, coolant, lamp_0x20, alert) tuples,
    or None to leave that set out; each set's frames frame_us apart."""
    with open(path, "w") as out:
        for each in sets:
            offset, mph, rpm, coolant, lamp, alert = each
            for i, (ident, data) in enumerate(frame_set(mph, rpm, coolant, lamp, alert)):
                out.write(line(t0_us + offset + i * frame_us, ident, data))
