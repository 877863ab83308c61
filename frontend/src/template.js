// The one template filler of the front end: the panel's own texts and the reminder notes built
// from the schedule document's copy both write their placeholders as {name}.

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Replaces every placeholder {name} (letters, digits and underscore) by the text of vars[name], or
 * removes it when vars has no value for it (missing, null, or only inherited). One pass: inserted
 * values are not scanned again, and replacement patterns such as "$&" in a value stay text.
 */
export function fillTemplate(text, vars) {
  const source = typeof text === 'string' ? text : text === undefined || text === null ? '' : String(text);
  return source.replace(PLACEHOLDER, (_, name) => {
    const value = vars !== null && typeof vars === 'object' && Object.prototype.hasOwnProperty.call(vars, name)
      ? vars[name]
      : undefined;
    return value === undefined || value === null ? '' : String(value);
  });
}
