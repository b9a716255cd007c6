import type { ReactNode } from 'react';
import { SectionHeader } from './SectionHeader';

// One section of an inspector tab: a titled block with a short hint at the right of the title.
export function Section({ id, title, hint, children }: { id: string; title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="section-block" aria-labelledby={id}>
      <SectionHeader id={id} title={title} hint={hint} />
      {children}
    </section>
  );
}
