// The on/off switch of the settings page (a visually hidden checkbox drawn as a track with a
// knob) and a row holding a label and its switch.

export function Switch({
  checked,
  label,
  onChange,
}: {
  checked: boolean;
  label: string;
  onChange: (checked: boolean) => void;
}) {
  return (
    <label className="kv-switch">
      <input
        type="checkbox"
        className="sr-only"
        aria-label={label}
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span className="kv-switch__track" aria-hidden="true">
        <span className="kv-switch__knob" />
      </span>
    </label>
  );
}

export function SwitchRow({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <div className="settings-switch-row">
      <span className="settings-switch-row__label">{label}</span>
      <Switch checked={checked} label={label} onChange={onChange} />
    </div>
  );
}
