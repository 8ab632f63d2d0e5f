/*
 * Turns sample formats and transport types into fixed text, with values outside the enumerators
 * reading like Other.
 */
#include "audio/audio_platform.h"

namespace tavelo::audio {

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I32: return "I32";
        case SampleFormat::F32: return "F32";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::Other: return "Other";
    }
    return "Other";
}

std::string_view transport_code(TransportType transport) {
    switch (transport) {
        case TransportType::BuiltIn: return "bltn";
        // The trailing space is part of the code: it pads "usb" to the four characters the other
        // codes have, so trimming it would break the common width.
        case TransportType::Usb: return "usb ";
        case TransportType::Bluetooth: return "blue";
        case TransportType::BluetoothLe: return "blea";
        case TransportType::Virtual: return "virt";
        case TransportType::Other: return "othr";
    }
    return "othr";
}

}  // namespace tavelo::audio
