// A section's title with its short hint at the right; the title names the section for screen readers.
export function SectionHeader({ id, title, hint }: { id: string; title: string; hint?: string }) {
  return (
    <div className="section-header">
      <h2 className="section-title" id={id}>
        {title}
      </h2>
      {hint && <span className="section-hint">{hint}</span>}
    </div>
  );
}
