// The product's mark: an ink disc with the initial and two dots.

export function Logo({ size = 28 }: { size?: number }) {
  return (
    <svg class="logo" width={size} height={size} viewBox="0 0 40 40" aria-hidden="true">
      <circle cx="20" cy="20" r="20" fill="var(--ink)" />
      <path
        d="M11 12.5 H25 M18 12.5 V29"
        fill="none"
        stroke="var(--ink-contrast)"
        stroke-width="3.2"
        stroke-linecap="round"
      />
      <circle cx="27.6" cy="10.6" r="3" fill="#f3b5d9" />
      <circle cx="27.6" cy="29.4" r="3" fill="#2ca786" />
    </svg>
  );
}
