import type { ReactNode } from 'react';

// One section of an inspector tab: a titled block with a short hint at the right of the title.
export function Section({ id, title, hint, children }: { id: string; title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="section-block" aria-labelledby={id}>
      <div className="section-header">
        <h2 className="section-title" id={id}>
          {title}
        </h2>
        {hint && <span className="section-hint">{hint}</span>}
      </div>
      {children}
    </section>
  );
}
