// The brand logo: the plain image, or the mark in its glass frame (the sign-in card's large logo).

export interface LogoFrame {
  /** Inner margin around the mark. */
  margin: number;
  /** Side of the square frame. */
  frame: number;
  /** How far the mark sits below the frame's centre. */
  lift: number;
}

export function logoFrame(size: number): LogoFrame {
  const margin = Math.round(size * 0.12);
  const frame = size + 2 * margin;
  return { margin, frame, lift: Math.round(frame * 0.055) };
}

export interface BrandLogoProps {
  size: number;
  className?: string;
  glass?: boolean;
}

export function BrandLogo({ size, className, glass = false }: BrandLogoProps) {
  if (!glass) {
    return (
      <div className={className} style={{ width: size, height: size, flexShrink: 0 }}>
        <img
          src="/logo.svg"
          alt=""
          width={size}
          height={size}
          draggable={false}
          style={{ display: "block", width: size, height: size, objectFit: "contain" }}
        />
      </div>
    );
  }
  const { margin, frame, lift } = logoFrame(size);
  return (
    <div
      className={["glass-logo", className].filter(Boolean).join(" ")}
      aria-hidden="true"
      style={{
        width: frame,
        height: frame,
        padding: margin,
        flexShrink: 0,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      <div
        className="glass-logo-mark"
        aria-hidden="true"
        style={{ width: size, height: size, transform: `translateY(${lift}px)` }}
      />
    </div>
  );
}
