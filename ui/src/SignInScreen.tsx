import type { Language, Translator } from "./i18n/translate";

export interface SignInScreenProps {
  t: Translator;
  site: string;
  language: Language;
  change_language(language: Language): void;
  /** Called once the sign-in has succeeded. */
  on_done(): void;
}

// Stand-in for the sign-in screen, which comes later.
export function SignInScreen(_props: SignInScreenProps) {
  return <div class="signin" />;
}
