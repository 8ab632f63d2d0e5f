import { type AudioDevice, deviceFromSelect, kDefaultDevice } from './recording_preferences';

// One device select: "default" first, then the listed devices of the kind. A stored device that is no
// longer listed shows no entry.
export function DeviceSelect(props: {
  id: string;
  devices: AudioDevice[];
  value: string | null;
  defaultLabel: string;
  disabled?: boolean;
  onChange: (device: string | null) => void;
}) {
  const value = props.value ?? kDefaultDevice;
  const listed = value === kDefaultDevice || props.devices.some((d) => d.name === value);
  return (
    <select
      id={props.id}
      className="select"
      value={listed ? value : ''}
      disabled={props.disabled}
      onChange={(e) => props.onChange(deviceFromSelect(e.target.value))}
    >
      {!listed && <option value="" disabled hidden />}
      <option value={kDefaultDevice}>{props.defaultLabel}</option>
      {props.devices.map((d) => (
        <option key={d.name} value={d.name}>
          {d.name}
        </option>
      ))}
    </select>
  );
}
